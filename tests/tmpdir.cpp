// Every test program works in a temporary folder of its own, made inside the one it is given
// (TMPDIR, else /tmp) when its tests begin and removed with all it holds when they end: what the
// tests and the programs they start leave there goes with it, and two programs running side by
// side never meet in it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class OwnTemporaryFolder : public ::testing::Environment {
public:
    void SetUp() override {
        const char* given = std::getenv("TMPDIR");
        if (given) given_ = given;
        std::string name = (std::filesystem::temp_directory_path() / "vcr-test-XXXXXX").string();
        if (!mkdtemp(name.data())) {
            std::perror("the tests' temporary folder");
            return;
        }
        dir_ = name;
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (dir_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        if (ec) std::fprintf(stderr, "could not remove %s: %s\n", dir_.c_str(), ec.message().c_str());
        if (given_.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", given_.c_str(), 1);
        dir_.clear();
    }

private:
    std::string given_, dir_;
};

[[maybe_unused]] ::testing::Environment* const kOwnFolder = ::testing::AddGlobalTestEnvironment(new OwnTemporaryFolder);

} // namespace
