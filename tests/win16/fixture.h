// A fresh machine and a fresh Windows stand-in for each test, with a Windows directory of its
// own.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pc/machine.h"
#include "win16/host.h"

namespace win16_test {

class Win16Test : public ::testing::Test {
protected:
    // Machine options besides the Windows directory.
    virtual std::string machineOptions() const { return "clock=fast adapter=none"; }

    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "win16testXXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        windir = tmpl;
        pc::boot(machineOptions() + " windir=" + windir);
        win16::reset();
        win16::setMessageBoxEcho(false);
    }
    void TearDown() override {
        win16::reset();
        pc::powerOff();
        std::filesystem::remove_all(windir);
    }

    std::string file(const std::string& name) const { return windir + "/" + name; }
    void writeFile(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary) << text;
    }
    std::string readFile(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string windir;
};

} // namespace win16_test
