// The volumes of one backup as the backup service writes them, and the trail that lets the next start settle
// a run that was killed.
//
// Each volume is written into a temporary file of its own ("<stem>.obf-XXXXXX" for the first, "b.002.obf-XXXXXX"
// for the second, ...) created exclusively beside the name it will take, so that it is never a file of the
// user's. Once the archiver has written, synced and closed it, it takes its name on the disk it is on, before
// the next disk is asked for: the user may take that disk out in answer to the question.
//
// An archive of the same name being replaced stays whole in its folder until the new set is complete: as a new
// volume takes its name, the old file of that name is kept aside under a temporary name; old volumes beyond the
// new count are kept aside as the last new volume is in place; then the set is marked complete and the kept
// files go. A run that fails or is stopped before that puts every kept file back and removes the new volumes.
// Old volumes that belong to no set the folder could give back (the rest of the set is on other disks) are not
// kept: an old volume in the way of a new one on a changed disk is removed when that disk is agreed to (as the
// user agreed to replace the archive), and one kept aside is removed before the next disk is asked for.
//
// The trail, a file in the data folder locked by the live run, records each step before it is taken. The next
// start (or the next backup) settles what a killed run left: a run marked complete loses the files it kept
// aside; any other is rolled back. It acts only on files it can tell are the run's own: temporary names it made,
// and a new volume by its device, inode, size and modification time, so that a disk changed since is left
// alone.
//
// One object serves one run on one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The random part of the temporary names the backup and the restore make: six letters or digits.
bool isRandomNamePart(const std::string& text);
std::string randomNamePart();
// Takes the lock of a file or folder a run left when no live run holds it: a descriptor to close, or -1.
int lockLeftover(const std::string& path, bool folder);

class BackupVolumeSet {
public:
    // Called before each step that changes a name of the archive's folder (a file kept aside, a volume put in
    // place, a removal) and once the set is marked complete, with what the step does. Tests end the process
    // there.
    using StepHook = std::function<void(const std::string& step)>;

    // A run writing the archive `archive`, its steps recorded in `trail`. A trail that a killed run left is
    // settled first. error() tells when the trail cannot be made (a live run of the same books holds it).
    BackupVolumeSet(std::string archive, std::string trail, StepHook step = {});
    // Unless the set was completed: every kept file back under its name, the new volumes and temporary files
    // of this run gone, as far as they are on the disk in place now.
    ~BackupVolumeSet();
    BackupVolumeSet(const BackupVolumeSet&) = delete;
    BackupVolumeSet& operator=(const BackupVolumeSet&) = delete;

    // Why the last operation failed ("" when none did). Names the archive's volumes by their own names.
    const std::string& error() const { return error_; }

    // Called once volume k (k >= 2) was agreed to, before its free space is taken: an old volume under its
    // name that belongs to no set the folder could give back is removed. False (error()) when that fails.
    bool prepare(int k);
    // The temporary file volume k is written into, made beside the volume's name; "" (error()) when it
    // cannot be made.
    std::string fileFor(int k);
    // Volume k, written, synced and closed, takes its name; with `last` the set is then completed. Returns ""
    // or why that failed (also in error()).
    std::string place(int k, bool last);

    // Settles the trail a killed run left (see above); nothing happens while a live run holds it. Never
    // throws.
    static void settle(const std::string& trail);

    // The name of volume k of the archive: the archive itself for 1.
    std::string nameOf(int k) const;

    // A device, inode, size and modification time: tells a volume this run wrote from any other file.
    struct Identity {
        dev_t dev = 0;
        ino_t ino = 0;
        int64_t size = -1;
        int64_t mtimeNs = 0;
        bool operator==(const Identity&) const = default;
    };

private:
    struct Volume {
        std::string temporary;  // the file it is written into
        std::string kept;       // the old file of its name, kept aside ("" when none)
        bool placed = false;
        Identity identity;      // once placed
    };
    // How the replaced set stands in the folder.
    enum class OldSet { None, Whole, Scattered, Unknown };

    bool record(const std::string& line);
    std::string failed(std::string why);
    bool keepAside(int k, const std::string& name);
    std::string temporaryName(int k);
    std::string oldVolume(int k);
    OldSet oldSet();
    void dropKept();
    std::string complete(int last);
    void step(const std::string& what);

    std::string archive_;
    std::string trail_;
    StepHook step_;
    int trailFd_ = -1;
    std::map<int, Volume> volumes_;
    std::vector<std::string> lines_;  // the trail's records so far, for the roll-back
    std::string error_;
    bool completed_ = false;
};
