#include "freedesktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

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
    int unregisterNow()
    {
        const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (root + "/bin").c_str(), 1);
        const int result = unregisterFromDesktop(home);
        setenv("PATH", old_path.c_str(), 1);
        return result;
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
    // Ours comes first; the user's earlier choice stays behind it, and is
    // the default again once ours is gone.
    EXPECT_EQ(file("applications/mimeapps.list"),
              "[Default Applications]\n"
              "text/plain=gedit.desktop;\n"
              "application/x-kr4t-dump=tapsmith-convert.desktop;other.desktop;\n"
              "\n"
              "[Removed Associations]\n"
              "image/png=gimp.desktop;\n"
              "\n"
              "[Added Associations]\n"
              "application/x-kr4t-dump=tapsmith-convert.desktop;\n");
}

// Every regular file under `folder` with its bytes, by path.
std::map<std::string, std::string> filesUnder(const std::string& folder)
{
    std::map<std::string, std::string> found;
    for (const std::string& name : testing::listFolder(folder)) {
        const std::string path = folder + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            for (const auto& [inner, bytes] : filesUnder(path))
                found[name + "/" + inner] = bytes;
        } else {
            found[name] = readFile(path);
        }
    }
    return found;
}

// The uninstall takes out exactly what the registration put in: the user's
// own files and lines, those of our type included, come back byte for byte.
TEST_F(DataHome, UninstallLeavesWhatWasThereBefore)
{
    const std::pair<const char*, const char*> theirs[] = {
        {"mime/packages/other.xml", "<mime-info/>\n"},
        {"icons/hicolor/16x16/mimetypes/text-x-other.png", "png"},
        {"applications/other.desktop", "[Desktop Entry]\n"},
        {"applications/mimeapps.list",
         "[Default Applications]\n"
         "text/plain=gedit.desktop;\n"
         "application/x-kr4t-dump=other.desktop;\n"
         "\n"
         "[Removed Associations]\n"
         "image/png=gimp.desktop;\n"},
    };
    for (const auto& [path, bytes] : theirs) {
        std::system(("mkdir -p \"$(dirname '" + home + "/" + path + "')\"").c_str());
        writeFile(home + "/" + path, bytes);
    }
    const std::map<std::string, std::string> before = filesUnder(home);
    ASSERT_EQ(registerNow(), 0);
    ASSERT_NE(filesUnder(home), before);
    EXPECT_EQ(unregisterNow(), 0);
    EXPECT_EQ(filesUnder(home), before);
    // Once more: nothing of ours is left to take out.
    EXPECT_EQ(unregisterNow(), 0);
    EXPECT_EQ(filesUnder(home), before);
}

TEST_F(DataHome, UninstallOfAFreshRegistrationLeavesNoFile)
{
    ASSERT_EQ(registerNow(), 0);
    EXPECT_EQ(unregisterNow(), 0);
    EXPECT_EQ(filesUnder(home), (std::map<std::string, std::string>{}));
    // Nothing was registered at all: still a success, and nothing is made.
    std::system(("rm -rf '" + home + "'").c_str());
    EXPECT_EQ(unregisterNow(), 0);
    EXPECT_FALSE(testing::exists(home));
}

// A file of ours that cannot go fails the step that wrote it, with its code.
TEST_F(DataHome, EachUninstallFailureHasItsCode)
{
    const std::pair<const char*, int> cases[] = {
        {"mime/packages/tapsmith-kr4t.xml", 1},
        {"icons/hicolor/32x32/mimetypes/application-x-kr4t-dump.png", 4},
        {"applications/tapsmith-convert.desktop", 8},
        {"applications/mimeapps.list", 5},
    };
    for (const auto& [blocked, code] : cases) {
        SCOPED_TRACE(blocked);
        std::system(("rm -rf '" + home + "'").c_str());
        ASSERT_EQ(registerNow(), 0);
        const std::string path = home + "/" + blocked;
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);  // a folder in its place will not go as a file
        EXPECT_EQ(unregisterNow(), code);
    }
    EXPECT_EQ(unregisterFromDesktop(""), 1);
}

TEST_F(DataHome, UninstallRefreshesTheCaches)
{
    ASSERT_EQ(registerNow(), 0);
    // Each tool is run on its folder once ours is gone from it.
    writeFile(root + "/bin/update-mime-database",
              "#!/bin/sh\ntest ! -e \"$1/packages/tapsmith-kr4t.xml\" && : >\"$1/refreshed\"\n", 0755);
    writeFile(root + "/bin/update-desktop-database",
              "#!/bin/sh\ntest ! -e \"$1/tapsmith-convert.desktop\" && : >\"$1/refreshed\"\n", 0755);
    EXPECT_EQ(unregisterNow(), 0);
    EXPECT_TRUE(testing::exists(home + "/mime/refreshed"));
    EXPECT_TRUE(testing::exists(home + "/applications/refreshed"));
    // And a tool that fails gives its step's code, as in the registration.
    unlink((root + "/bin/update-mime-database").c_str());
    unlink((root + "/bin/update-desktop-database").c_str());
    ASSERT_EQ(registerNow(), 0);
    writeFile(root + "/bin/update-desktop-database", "#!/bin/sh\nexit 3\n", 0755);
    EXPECT_EQ(unregisterNow(), 10);
    writeFile(root + "/bin/update-mime-database", "#!/bin/sh\nexit 1\n", 0755);
    EXPECT_EQ(unregisterNow(), 9);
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

TEST(DesktopText, Lists)
{
    const char* ours = "tapsmith-convert.desktop;";
    const std::pair<const char*, const char*> first[] = {
        {"", "tapsmith-convert.desktop;"},
        {"other.desktop;", "tapsmith-convert.desktop;other.desktop;"},
        {"a.desktop;tapsmith-convert.desktop;b.desktop;", "tapsmith-convert.desktop;a.desktop;b.desktop;"},
        {"tapsmith-convert.desktop;", "tapsmith-convert.desktop;"},
        {"a.desktop", "tapsmith-convert.desktop;a.desktop;"},  // the last ";" may be missing
    };
    for (const auto& [list, expected] : first)
        EXPECT_EQ(listWithFirst(list, ours), expected) << list;
    EXPECT_EQ(listWithout("a.desktop;tapsmith-convert.desktop;b.desktop;", ours), "a.desktop;b.desktop;");
    EXPECT_EQ(listWithout("xtapsmith-convert.desktop;", ours), "xtapsmith-convert.desktop;");
    EXPECT_EQ(iniValue("[H]\nk=h\n[G]\nkk=1\nk=v;\n", "G", "k"), "v;");
    EXPECT_EQ(iniValue("[H]\nk=h\n", "G", "k"), "");
}

TEST(DesktopText, RemoveFromIniList)
{
    const std::string i = "ours;";
    struct Case {
        const char* content;
        const char* expected;
    };
    const Case cases[] = {
        {"[G]\nk=ours;\n", ""},                                            // the key, then the group, go
        {"[G]\nk=a;ours;b;\n", "[G]\nk=a;b;\n"},                           // others stay in order
        {"[G]\nx=1\nk=ours;\n", "[G]\nx=1\n"},                            // the group keeps another key
        {"[G]\nk=ours;\n\n[H]\ny=2\n", "[H]\ny=2\n"},                     // a first group, its blank line too
        {"[H]\ny=2\n\n[G]\nk=ours;\n", "[H]\ny=2\n"},                     // a last group, the blank line before it
        {"[H]\ny=2\n\n[G]\nk=ours;\n\n[J]\nz=3\n", "[H]\ny=2\n\n[J]\nz=3\n"},  // one between
        {"[G]\nk=a;\n", "[G]\nk=a;\n"},                                    // not in the list
        {"[G]\nk=a\n", "[G]\nk=a\n"},                                      // kept as written
        {"[H]\nk=ours;\n", "[H]\nk=ours;\n"},                              // another group's key
        {"[G]\nkk=ours;\n", "[G]\nkk=ours;\n"},                            // another key that starts alike
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(removeFromIniList(c.content, "G", "k", i), c.expected) << c.content;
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
