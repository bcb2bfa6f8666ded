// Reading what the recording stand-in program (orv_recorder) wrote: each
// started copy writes one record to a FIFO, in one write, so records of
// copies running at once never mix.
#ifndef ORV_TEST_RECORD_FIFO_H
#define ORV_TEST_RECORD_FIFO_H

#include <string>
#include <vector>

struct StartRecord {
    int pid = 0;
    std::string folder;                 // the working folder it was started in
    std::string input;                  // what its standard input is
    std::string descriptors;            // descriptors above 2 it got, "" for none
    std::vector<std::string> arguments; // argv, argv[0] first
};

// Makes the FIFO in Folder and names it in ORV_RECORD for the programs the
// test starts from now on; removes it when done.
class RecordFifo {
public:
    explicit RecordFifo(const std::string &folder);
    ~RecordFifo();
    RecordFifo(const RecordFifo &) = delete;
    RecordFifo &operator=(const RecordFifo &) = delete;
    // The next record, waiting for it up to TimeoutMs of real time (a started
    // program is a process of its own); false when none came.
    bool Next(StartRecord *record, int timeout_ms = 10000);

private:
    std::string path_;
    int read_ = -1, keep_ = -1;
    std::string pending_;
};

// The recorder program's path (built beside the tests).
std::string RecorderPath();

#endif
