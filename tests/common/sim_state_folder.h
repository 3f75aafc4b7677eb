// A folder of its own for a test, holding the simulated sensors' state: the sensors are powered up anew on it
// (built-in devices, factory memory, no injected faults, a real sensor's delivery rate) and the folder is
// removed again when it goes.
#ifndef QUARRIN_TESTS_SIM_STATE_FOLDER_H
#define QUARRIN_TESTS_SIM_STATE_FOLDER_H

#include "SimulatedCameraControl.h"

#include <cstdlib>
#include <filesystem>
#include <string>

class SimStateFolder {
public:
    SimStateFolder() = default;
    SimStateFolder(const SimStateFolder&) = delete;
    SimStateFolder& operator=(const SimStateFolder&) = delete;
    ~SimStateFolder() { close(); }

    // Makes the folder (the sensors' state in `stateSubfolder` below it, or in the folder itself) and powers
    // the sensors up on it. False when that fails.
    bool open(const std::string& prefix, const std::string& stateSubfolder = "")
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (!mkdtemp(&pattern[0])) return false;
        root_ = pattern;
        state_ = stateSubfolder.empty() ? root_ : root_ + "/" + stateSubfolder;
        setenv("QUARRIN_CAMERA_STATE_DIR", state_.c_str(), 1);
        unsetenv("QUARRIN_CAMERA_CONFIG");
        unsetenv("QUARRIN_CAMERA_RATE_LIMIT"); // sensors deliver at a real sensor's rate
        return SimCameraReset() == 0;
    }

    void close()
    {
        if (root_.empty()) return;
        SimCameraFailCall(nullptr, 0, 0);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        root_.clear();
        state_.clear();
    }

    const std::string& root() const { return root_; }
    const std::string& state() const { return state_; }

private:
    std::string root_;
    std::string state_;
};

#endif
