#include "freedesktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop_text.h"
#include "program_runner.h"

namespace tapsmith::shell {
namespace {

using testing::readFile;
using testing::writeFile;

class DataHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = folder.path();
        home = root + "/data";
        mkdir((root + "/bin").c_str(), 0755);
    }
    // The cache tools are those a test puts in root/bin, or none.
    int registerNow(Memory& memory)
    {
        const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (root + "/bin").c_str(), 1);
        RegistrationInput input;
        input.converter_path = "/opt/tape tools/tapsmith";
        const int result = registerForDesktop(home, memory, input);
        setenv("PATH", old_path.c_str(), 1);
        return result;
    }
    int registerNow()
    {
        HeapMemory memory;
        return registerNow(memory);
    }
    std::string file(const std::string& relative) { return readFile(home + "/" + relative); }

    testing::TempDir folder;
    std::string root, home;
};

const char* kIcons[] = {"icons/hicolor/16x16/mimetypes/application-x-kr4t-dump.png",
                        "icons/hicolor/32x32/mimetypes/application-x-kr4t-dump.png",
                        "icons/hicolor/48x48/mimetypes/application-x-kr4t-dump.png"};

TEST_F(DataHome, WritesTypeIconsEntryAndDefault)
{
    ASSERT_EQ(registerNow(), 0);
    EXPECT_EQ(file("mime/packages/tapsmith-kr4t.xml"), kMimePackage);
    int size = 16;
    for (const char* icon : kIcons) {
        const std::string png = file(icon);
        ASSERT_GT(png.size(), 24u) << icon;
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(static_cast<unsigned char>(png[19]), size) << "width of " << icon;
        EXPECT_EQ(static_cast<unsigned char>(png[23]), size) << "height of " << icon;
        size += 16;
    }
    EXPECT_EQ(file("applications/tapsmith-convert.desktop"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Convert to TAP format\n"
              "Comment=Convert a KR4T tape dump into a TAP image beside it\n"
              "Icon=application-x-kr4t-dump\n"
              "Exec=\"/opt/tape tools/tapsmith\" -a %f\n"
              "Terminal=false\n"
              "NoDisplay=true\n"
              "MimeType=application/x-kr4t-dump;\n");
    EXPECT_EQ(file("applications/mimeapps.list"),
              "[Default Applications]\n"
              "application/x-kr4t-dump=tapsmith-convert.desktop;\n"
              "\n"
              "[Added Associations]\n"
              "application/x-kr4t-dump=tapsmith-convert.desktop;\n");
}

TEST_F(DataHome, SecondRunGivesTheSameFiles)
{
    ASSERT_EQ(registerNow(), 0);
    const std::string list = file("applications/mimeapps.list");
    const std::string entry = file("applications/tapsmith-convert.desktop");
    ASSERT_EQ(registerNow(), 0);
    EXPECT_EQ(file("applications/mimeapps.list"), list);
    EXPECT_EQ(file("applications/tapsmith-convert.desktop"), entry);
}

TEST_F(DataHome, KeepsTheUsersOtherDefaults)
{
    mkdir(home.c_str(), 0755);
    mkdir((home + "/applications").c_str(), 0755);
    writeFile(home + "/applications/mimeapps.list",
              "[Default Applications]\n"
              "text/plain=gedit.desktop;\n"
              "application/x-kr4t-dump=other.desktop;\n"
              "\n"
              "[Removed Associations]\n"
              "image/png=gimp.desktop;\n");
    ASSERT_EQ(registerNow(), 0);
    EXPECT_EQ(file("applications/mimeapps.list"),
              "[Default Applications]\n"
              "text/plain=gedit.desktop;\n"
              "application/x-kr4t-dump=tapsmith-convert.desktop;\n"
              "\n"
              "[Removed Associations]\n"
              "image/png=gimp.desktop;\n"
              "\n"
              "[Added Associations]\n"
              "application/x-kr4t-dump=tapsmith-convert.desktop;\n");
}

// Each step fails with its code when its place is taken by something else.
TEST_F(DataHome, EachFailureHasItsCode)
{
    struct Case {
        const char* blocked;  // made a plain file where a folder or file must go
        bool as_folder;
        int code;
    };
    const Case cases[] = {
        {"", false, 1},                                     // the data folder itself
        {"mime", false, 1},
        {"icons", false, 4},
        {"icons/hicolor/48x48", false, 4},
        {"applications", false, 8},
        {"applications/tapsmith-convert.desktop", true, 8},
        {"applications/mimeapps.list", true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocked);
        std::system(("rm -rf '" + home + "'").c_str());
        const std::string blocked = home + (c.blocked[0] ? std::string("/") + c.blocked : "");
        std::system(("mkdir -p \"$(dirname '" + blocked + "')\"").c_str());
        if (c.as_folder)
            mkdir(blocked.c_str(), 0755);
        else
            writeFile(blocked, "in the way");
        EXPECT_EQ(registerNow(), c.code);
    }
}

class FailingMemory : public Memory {
public:
    char* allocate(std::size_t) override { return nullptr; }
    void release(char*) override {}
};

TEST_F(DataHome, NoMemoryForTheCommand)
{
    FailingMemory memory;
    EXPECT_EQ(registerNow(memory), 7);
    EXPECT_EQ(file("mime/packages/tapsmith-kr4t.xml"), kMimePackage);  // written before
    EXPECT_EQ(access((home + "/applications/tapsmith-convert.desktop").c_str(), F_OK), -1);
}

TEST_F(DataHome, CacheToolsThatFail)
{
    writeFile(root + "/bin/update-mime-database", "#!/bin/sh\nexit 1\n", 0755);
    EXPECT_EQ(registerNow(), 9);
    writeFile(root + "/bin/update-mime-database", "#!/bin/sh\ntest -d \"$1\"\n", 0755);
    writeFile(root + "/bin/update-desktop-database", "#!/bin/sh\nexit 3\n", 0755);
    EXPECT_EQ(registerNow(), 10);
    writeFile(root + "/bin/update-desktop-database", "#!/bin/sh\ntest -f \"$1/tapsmith-convert.desktop\"\n", 0755);
    EXPECT_EQ(registerNow(), 0);
}

TEST(DesktopText, ExecArgumentSurvivesAnyPath)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/tapsmith", "\"/usr/bin/tapsmith\""},
        {"/opt/tape tools/tapsmith", "\"/opt/tape tools/tapsmith\""},
        {"/a\"b/tapsmith", "\"/a\\\\\"b/tapsmith\""},
        {"/$HOME/`x`/tapsmith", "\"/\\\\$HOME/\\\\`x\\\\`/tapsmith\""},
        {"/back\\slash", "\"/back\\\\\\\\slash\""},
        {"/100%/tapsmith", "\"/100%%/tapsmith\""},
    };
    for (const auto& [path, argument] : cases)
        EXPECT_EQ(desktopExecArgument(path), argument) << path;
}

TEST(DesktopText, MergeIniValue)
{
    EXPECT_EQ(mergeIniValue("", "G", "k", "v"), "[G]\nk=v\n");
    EXPECT_EQ(mergeIniValue("[G]\nk=old\nx=1\n", "G", "k", "v"), "[G]\nk=v\nx=1\n");
    EXPECT_EQ(mergeIniValue("[G]\nx=1\n\n[H]\ny=2\n", "G", "k", "v"), "[G]\nx=1\nk=v\n\n[H]\ny=2\n");
    EXPECT_EQ(mergeIniValue("[H]\ny=2\n", "G", "k", "v"), "[H]\ny=2\n\n[G]\nk=v\n");
    EXPECT_EQ(mergeIniValue("[G]\nkk=1\n", "G", "k", "v"), "[G]\nkk=1\nk=v\n");  // another key that starts alike
    EXPECT_EQ(mergeIniValue("[H]\nk=1\n[G]\n", "G", "k", "v"), "[H]\nk=1\n[G]\nk=v\n");
}

}  // namespace
}  // namespace tapsmith::shell
