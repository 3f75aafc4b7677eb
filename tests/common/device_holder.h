// A second process on the same state folder that opens a simulated sensor and holds it until it is ended, as
// another program controlling the sensor would. Start it while this process runs no sensor threads (a forked
// child inherits no threads, only their objects).
#ifndef QUARRIN_TESTS_DEVICE_HOLDER_H
#define QUARRIN_TESTS_DEVICE_HOLDER_H

#include "CameraApi.h"
#include "SimulatedCameraControl.h"

#include <csignal>
#include <string>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

class DeviceHolder {
public:
    DeviceHolder() = default;
    DeviceHolder(const DeviceHolder&) = delete;
    DeviceHolder& operator=(const DeviceHolder&) = delete;
    ~DeviceHolder() { end(); }

    // Starts the process and waits for its attempt to open `name`; returns the status of that open (0: it
    // holds the device now), or INTERNAL_ERROR when the process could not be started.
    int start(const std::string& name)
    {
        end();
        int fds[2];
        if (::pipe(fds) != 0) return CAMERA_STATUS_INTERNAL_ERROR;
        pid_ = ::fork();
        if (pid_ < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return CAMERA_STATUS_INTERNAL_ERROR;
        }
        if (pid_ == 0) {
            ::close(fds[0]);
            // A fresh power-up of the registry, as in a new program, then the open.
            int handle = 0;
            int status = SimCameraReset();
            if (status == 0) status = CameraInitEx2(name.c_str(), &handle);
            (void)!::write(fds[1], &status, sizeof(status));
            for (;;) ::pause();
        }
        ::close(fds[1]);
        int status = CAMERA_STATUS_INTERNAL_ERROR;
        if (::read(fds[0], &status, sizeof(status)) != static_cast<ssize_t>(sizeof(status)))
            status = CAMERA_STATUS_INTERNAL_ERROR;
        ::close(fds[0]);
        return status;
    }

    // Kills the process (as a crash would) and waits until it is gone.
    void end()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int ignored = 0;
        ::waitpid(pid_, &ignored, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

#endif
