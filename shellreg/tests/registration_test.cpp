#include "registration.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace tapsmith::shell {
namespace {

// Records every write as a line; fails the creation of a chosen key.
class RecordingRegistry : public Registry {
public:
    explicit RecordingRegistry(std::string failing_key = "") : failing_key_(std::move(failing_key)) {}

    bool createKey(const char* path, std::uint32_t access, Key& key) override
    {
        char line[128];
        std::snprintf(line, sizeof line, "create %s %#x", path, access);
        log.push_back(line);
        if (path == failing_key_)
            return false;
        key = reinterpret_cast<Key>(next_handle_++);
        open_[key] = path;
        return true;
    }
    void setString(Key key, const char* name, const char* data, std::uint32_t size) override
    {
        log.push_back("sz " + open_.at(key) + " " + (name ? name : "(default)") + " [" + data + "] " +
                      std::to_string(size));
    }
    void setDword(Key key, const char* name, std::uint32_t data) override
    {
        log.push_back("dword " + open_.at(key) + " " + (name ? name : "(default)") + " " + std::to_string(data));
    }
    void setBytes(Key key, const unsigned char*, std::size_t size) override
    {
        log.push_back("bytes " + open_.at(key) + " " + std::to_string(size));
    }
    bool closeKey(Key key) override
    {
        log.push_back("close " + open_.at(key));
        open_.erase(key);
        return true;
    }

    std::vector<std::string> log;
    std::size_t openKeys() const { return open_.size(); }

private:
    std::string failing_key_;
    std::uintptr_t next_handle_ = 0x100;
    std::map<Key, std::string> open_;
};

// Fails the n-th allocation (1-based; 0 never) and counts what is not released.
class CountingMemory : public Memory {
public:
    explicit CountingMemory(int failing = 0) : failing_(failing) {}
    char* allocate(std::size_t size) override
    {
        if (++calls_ == failing_)
            return nullptr;
        char* block = heap_.allocate(size);
        live_.insert(block);
        return block;
    }
    void release(char* block) override
    {
        EXPECT_EQ(live_.erase(block), 1u);
        heap_.release(block);
    }
    std::size_t live() const { return live_.size(); }

private:
    HeapMemory heap_;
    int failing_;
    int calls_ = 0;
    std::set<char*> live_;
};

const RegistrationInput kWindows10 = {10, 0, "C:\\Tools\\tapsmith-shell.exe", "D:\\Tapes\\tapsmith.exe"};

const std::vector<std::string> kAllWrites = {
    "create .dmp 0x20106",
    "sz .dmp (default) [KR4TDump] 9",
    "close .dmp",
    "create KR4TDump 0x20106",
    "sz KR4TDump (default) [KR4T tape] 10",
    "dword KR4TDump EditFlags 0",
    "dword KR4TDump BrowserFlags 8",
    "close KR4TDump",
    "create KR4TDump\\DefaultIcon 0x20106",
    "sz KR4TDump\\DefaultIcon (default) [C:\\Tools\\tapsmith-shell.exe,0] 30",
    "close KR4TDump\\DefaultIcon",
    "create KR4TDump\\shell 0x20106",
    "sz KR4TDump\\shell (default) [convert] 8",
    "close KR4TDump\\shell",
    "create KR4TDump\\shell\\convert 0x20106",
    "sz KR4TDump\\shell\\convert (default) [Convert to TAP format] 22",
    "close KR4TDump\\shell\\convert",
    "create KR4TDump\\shell\\convert\\command 0x20106",
    "sz KR4TDump\\shell\\convert\\command (default) [\"D:\\Tapes\\tapsmith.exe\" -a \"%L\"] 32",
    "close KR4TDump\\shell\\convert\\command",
};

TEST(Registration, WritesEveryValueInOrder)
{
    RecordingRegistry registry;
    CountingMemory memory;
    EXPECT_EQ(registerDumpType(registry, memory, kWindows10), 0);
    EXPECT_EQ(registry.log, kAllWrites);
    EXPECT_EQ(registry.openKeys(), 0u);
    EXPECT_EQ(memory.live(), 0u);
}

TEST(Registration, AccessMaskFollowsTheWindowsVersion)
{
    struct Case {
        unsigned major, minor;
        std::uint32_t mask;
    };
    const Case cases[] = {{0, 0, 0x20006}, {4, 90, 0x20006}, {5, 0, 0x20006}, {5, 1, 0x20106},
                          {5, 2, 0x20106}, {6, 0, 0x20106}, {6, 3, 0x20106}, {10, 0, 0x20106}};
    for (const Case& c : cases)
        EXPECT_EQ(accessMaskFor(c.major, c.minor), c.mask) << c.major << "." << c.minor;

    RecordingRegistry registry;
    CountingMemory memory;
    RegistrationInput windows2000 = kWindows10;
    windows2000.major_version = 5;
    windows2000.minor_version = 0;
    ASSERT_EQ(registerDumpType(registry, memory, windows2000), 0);
    EXPECT_EQ(registry.log.front(), "create .dmp 0x20006");
}

// A failure stops at its step: what came before stays written, nothing
// stays open, no string is left allocated.
TEST(Registration, EachFailureHasItsCode)
{
    struct Case {
        int code;
        std::string failing_key;
        int failing_allocation;
        std::size_t writes_before;  // lines of kAllWrites that happen first
    };
    const Case cases[] = {
        {1, ".dmp", 0, 0},
        {2, "KR4TDump", 0, 3},
        {3, "", 1, 8},
        {4, "KR4TDump\\DefaultIcon", 0, 8},
        {5, "KR4TDump\\shell", 0, 11},
        {6, "KR4TDump\\shell\\convert", 0, 14},
        {7, "", 2, 17},
        {8, "KR4TDump\\shell\\convert\\command", 0, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        RecordingRegistry registry(c.failing_key);
        CountingMemory memory(c.failing_allocation);
        EXPECT_EQ(registerDumpType(registry, memory, kWindows10), c.code);
        std::vector<std::string> expected(kAllWrites.begin(), kAllWrites.begin() + static_cast<long>(c.writes_before));
        if (!c.failing_key.empty())
            expected.push_back(kAllWrites[c.writes_before]);  // the failed creation itself
        EXPECT_EQ(registry.log, expected);
        EXPECT_EQ(registry.openKeys(), 0u);
        EXPECT_EQ(memory.live(), 0u);
    }
}

TEST(Registration, ReportsInOneMessageBox)
{
    const Report ok = reportFor(0);
    EXPECT_EQ(ok.text, "KR4T Shell Extension was properly installed!");
    EXPECT_STREQ(ok.caption, "KR4T Shell Extension");
    EXPECT_EQ(ok.flags, 0x40u);
    const Report failed = reportFor(7);
    EXPECT_EQ(failed.text, "KR4T Shell Extension was not properly installed. Error: 7");
    EXPECT_STREQ(failed.caption, "KR4T Shell Extension");
    EXPECT_EQ(failed.flags, 0x10u);
}

}  // namespace
}  // namespace tapsmith::shell
