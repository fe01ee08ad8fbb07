#pragma once

struct TCommandLine;

// --verify: the ripped files named (or those of the folder named) are matched to the tracks of
// the disc in the drive by their length, their checksums worked out from the files, and both
// databases asked, reading only the disc's table of contents. Returns the exit status: 0 every
// file matches or the databases do not know the disc, 3 a file is not accurate, 1 a file could
// not be read or matched to a track, or neither database could be asked.
int VerifyFiles(const TCommandLine& line);

// --check-log: whether each log is as it was written. 0 all are, 1 one is not or cannot be read.
int CheckLogs(const TCommandLine& line);
