// A row of the accuracy table reads the same whatever ran before it: the row taken alone in a process of its
// own equals the same row taken after another row of the same sensor, which runs its conveyor on.
#include "accuracy_rows.h"
#include "sim_state_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// RX12 mode 1 on the shiny part: its frames in a row start wherever the motion stands, and at the start of
// the period the part is under the line (a share of about 0.3 against 1.0 where only the floor is).
std::string shinyRow(const std::string& folder)
{
    return accuracy::tableRows(1, 1, 6, true, folder, "default");
}

TEST(AccuracyRowsTest, RowTakenAloneEqualsTheSameRowAfterOthers)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A fresh process: nothing has run before the row.
        close(fds[0]);
        SimStateFolder folder;
        std::string text = folder.open("ql-e2e-row-alone") ? shinyRow(folder.state()) : "no state folder";
        const char* p = text.data();
        size_t left = text.size();
        while (left > 0) {
            const ssize_t n = write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<size_t>(n);
        }
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);

    SimStateFolder folder;
    ASSERT_TRUE(folder.open("ql-e2e-row-after"));
    const std::string before = accuracy::tableRows(1, 0, 6, true, folder.state(), "clean");
    EXPECT_NE(before.find("chain  RX12 0 shiny clean"), std::string::npos) << before;
    const std::string after = shinyRow(folder.state());

    std::string alone;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) alone.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(alone.find("chain  RX12 1 shiny default"), std::string::npos) << alone;
    EXPECT_EQ(alone, after);
}

} // namespace
