#pragma once
// What a killed run staged beside a user's files (a staged archive in a root or beside a source
// archive, the temporary files its writer made from it, a copy on its way into place) is removed
// by the next run, found through the program's record of what it staged: only a file the record
// names and whose identity is the one recorded goes. A file that merely looks like one of ours is
// the user's and stays.
#include <QString>
#include <vector>

struct TStagedLeftover
{
    QString Path;
    bool Removed = false;
    bool PutBack = false; // a file a removal had set aside is back under its own name, Path
    QString Why; // why it stays, or why it could not go
};

// Removes the recorded leftovers of runs that no longer run, and puts back under their own names
// the files a removal had set aside when its run was cut short; what it did and what it kept.
std::vector<TStagedLeftover> RemoveStagedLeftovers();
