/*
 * Creates and removes scratch directories for tests, writes and reads whole files, and runs the
 * configured Python interpreter on a script saved in its own scratch directory. Failures are
 * reported as non-fatal test failures, so the test keeps running and later checks show what went
 * wrong.
 */
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace vemto_test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vemto-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern then names the created directory.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The stream's copy ends at a failed read, where the buffer throws: a /proc entry fails with
    // ESRCH once its process has ended, even after it was opened.
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

std::string run_python(std::string_view script, const std::filesystem::path& argument) {
    TempDir scripts;
    const auto script_path = scripts / "script.py";
    write_file(script_path, script);
    // Both paths are wrapped in single quotes so that spaces in them pass through the shell.
    const std::string command = std::string(VEMTO_TEST_PYTHON) + " '" + script_path.string() +
                                "' '" + argument.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start " << command;
        return {};
    }
    std::string output;
    char buffer[65536];
    // Reads until the end of the output before pclose, so the script never blocks on a full pipe.
    for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, got);
    }
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return output;
}

}  // namespace vemto_test
