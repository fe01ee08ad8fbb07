#pragma once

// Makes sure the program has a home folder for its settings, the disc titles and the rips
// before any window reads or writes them. When HOME cannot be used (HomeFolderProblem), the
// user is told why and asked for a folder; the one chosen is HOME for the rest of the run, and
// is asked for again while it cannot be used either. False when the user gives none: the
// program then ends having written nothing.
bool EnsureHomeFolder();
