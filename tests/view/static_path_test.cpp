// Which files the view serves: only regular files inside its folder, however
// the path is spelt, and with the right content type.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "static_path.h"

namespace fs = std::filesystem;

namespace {

// Builds a small folder tree on disk for each test, asks for request paths against it, and
// compares where they lead. Files to serve lie under root, while a secret file sits beside it in
// m_base, with symbolic links leading both out of root and within it. The content type test needs
// no files and uses only the path text.
class ServedFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/view_static_XXXXXX";
        m_base = ::mkdtemp(pattern);
        root = m_base / "www";
        fs::create_directories(root / "js");
        fs::create_directories(root / "empty");
        write(root / "index.html", "<p>index</p>");
        write(root / "js" / "app.js", "1");
        write(root / "js" / "index.html", "js");
        write(m_base / "secret.txt", "secret");
        fs::create_symlink(m_base / "secret.txt", root / "out.txt");
        fs::create_symlink(m_base, root / "up");
        fs::create_symlink(root / "js" / "app.js", root / "inside.js");
    }
    // Symbolic links are removed themselves and not followed, so the link back to m_base causes no
    // loop.
    void TearDown() override { fs::remove_all(m_base); }
    static void write(const fs::path& p, const char* text) { std::ofstream(p) << text; }
    std::string served(const std::string& request) const {
        const auto p = view::resolveStaticPath(root.string(), request);
        // Both sides are resolved through links, so a linked file shows its real target:
        // /inside.js gives js/app.js.
        return p ? fs::relative(*p, fs::canonical(root)).string() : "(refused)";
    }

    fs::path m_base;
    fs::path root;
};

TEST_F(ServedFolder, servesFilesInsideAndTheIndexOfFolders) {
    EXPECT_EQ(served("/"), "index.html");
    EXPECT_EQ(served("/index.html"), "index.html");
    EXPECT_EQ(served("/js/app.js"), "js/app.js");
    EXPECT_EQ(served("/js/"), "js/index.html");
    EXPECT_EQ(served("/js"), "js/index.html");
    EXPECT_EQ(served("/%6As/app%2Ejs"), "js/app.js");  // encoded letters are letters
    EXPECT_EQ(served("/inside.js"), "js/app.js");      // a link that stays inside
    EXPECT_EQ(served("/js/./app.js"), "js/app.js");
}

TEST_F(ServedFolder, refusesEveryWayOut) {
    // Besides paths that lead outside, the list has broken escapes, missing files and a folder
    // without an index. "/js/.." is refused though it would end at root itself. "/%252e%252e/"
    // decodes once to "%2e%2e"; decoding it twice would yield "..".
    const char* escapes[] = {
        "/../secret.txt",
        "/js/../../secret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2E/secret.txt",
        "/.%2e/secret.txt",
        "/js%2f..%2f..%2fsecret.txt",
        "/..%5csecret.txt",
        "/js/..",
        "/out.txt",
        "/up/secret.txt",
        "/%00index.html",
        "/index.html%00.js",
        "/%2",
        "/%zz",
        "",
        "index.html",
        "/missing.html",
        "/empty/",
        "/%252e%252e/secret.txt",
    };
    for (const char* request : escapes) EXPECT_EQ(served(request), "(refused)") << request;
}

TEST(ContentType, byExtension) {
    // The last two cases have no dot, so "/html" gets the fallback type: the name alone does not
    // count as an extension.
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/a/index.html", "text/html; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/style.css", "text/css; charset=utf-8"},
        {"/data.json", "application/json"},
        {"/arm.svg", "image/svg+xml"},
        {"/icon.png", "image/png"},
        {"/mod.wasm", "application/wasm"},
        {"/blob", "application/octet-stream"},
        {"/html", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_STREQ(view::contentTypeOf(c.path), c.type) << c.path;
}

}  // namespace
