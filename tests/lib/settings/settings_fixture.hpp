#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

namespace vemto_lib::settings::testing_support {

// A fresh temporary directory holding a home, an XDG config and data home and a working
// directory, with the environment pointed at them, VEMTO_CONFIG_PATH unset and the settings log
// captured. Everything is put back afterwards.
class SettingsFixture : public ::testing::Test {
  protected:
    SettingsFixture() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vemto-settings-XXXXXX").string();
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const auto* name : {"home", "config", "data", "work"}) {
            std::filesystem::create_directory(root_ / name);
        }
        env_.set("HOME", (root_ / "home").string());
        env_.set("XDG_CONFIG_HOME", (root_ / "config").string());
        env_.set("XDG_DATA_HOME", (root_ / "data").string());
        env_.unset("VEMTO_CONFIG_PATH");
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(root_ / "work");
    }

    ~SettingsFixture() override {
        std::filesystem::current_path(old_cwd_);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path config_home() const { return root_ / "config"; }
    std::filesystem::path work() const { return root_ / "work"; }

    static void write_file(const std::filesystem::path& path, std::string_view bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The settings log lines so far, as "level message".
    std::vector<std::string> log_lines() const { return log_.lines(); }

    vemto_test::ScopedEnv env_;

  private:
    std::filesystem::path root_;
    std::filesystem::path old_cwd_;
    vemto_test::LogCapture log_{"vemto_lib::settings"};
};

// Runs `probe` in a child process whose user has no home anywhere: HOME and the XDG variables are
// unset and its user id has no password entry, so no known folder resolves. Gives what the probe
// returned, or none when the machine does not allow the switch (not root).
inline std::optional<std::string> without_user_folders(const std::function<std::string()>& probe) {
    constexpr uid_t homeless = 54321;
    if (geteuid() != 0 || getpwuid(homeless) != nullptr) {
        return std::nullopt;
    }
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        return std::nullopt;
    }
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            unsetenv(name);
        }
        if (setgid(homeless) != 0 || setuid(homeless) != 0) {
            _exit(2);
        }
        std::string result = probe();
        bool written = write(pipe_ends[1], result.data(), result.size()) ==
                       static_cast<ssize_t>(result.size());
        _exit(written ? 0 : 3);
    }
    close(pipe_ends[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe process failed";
    return result;
}

}  // namespace vemto_lib::settings::testing_support
