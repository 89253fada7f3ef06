// What the file manager and the system read from VariziRurodaza.exe without running it: its
// icon, its manifest (visual styles, system DPI awareness) and its version.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

class ProgramResources : public testing::Test {
protected:
    void SetUp() override {
        // Opened as data, the program is mapped without its entry point running; the handle serves
        // only for reading resources.
        program_ =
            ::LoadLibraryExW(LAUNCHER_PROGRAM_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(program_, nullptr) << "cannot open " << LAUNCHER_PROGRAM_PATH;
    }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp failed, and program_ is still null then.
        if (program_)
            ::FreeLibrary(program_);
    }

    // A resource need not end in a null, so its length comes from SizeofResource. The returned
    // copy does not depend on the module; a resource not found gives an empty string, on which the
    // callers' checks fail.
    std::string Resource(LPCWSTR name, LPCWSTR type) const {
        HRSRC found = ::FindResourceW(program_, name, type);
        if (!found)
            return {};
        HGLOBAL loaded = ::LoadResource(program_, found);
        const auto* bytes = static_cast<const char*>(::LockResource(loaded));
        return bytes ? std::string(bytes, ::SizeofResource(program_, found)) : std::string();
    }

    HMODULE program_ = nullptr;
};

TEST_F(ProgramResources, IconOfThirtyTwoPixelsInTwentyFourBitColour) {
    const std::string group = Resource(MAKEINTRESOURCEW(128), RT_GROUP_ICON);
    // The group is a 6-byte header, with the image count at offset 4, then 14 bytes for each
    // image. Bits per pixel stand 6 bytes into an entry, so at 6 + 6 = 12 for the first.
    ASSERT_GE(group.size(), 6u + 14u);
    EXPECT_EQ(static_cast<unsigned char>(group[4]), 1u) << "one image";
    EXPECT_EQ(static_cast<unsigned char>(group[6]), 32u);  // width
    EXPECT_EQ(static_cast<unsigned char>(group[7]), 32u);  // height
    EXPECT_EQ(static_cast<unsigned char>(group[12]), 24u); // bits per pixel
    // Loaded without LR_SHARED, the icon belongs to the test, which must destroy it.
    HICON icon = static_cast<HICON>(::LoadImageW(program_, MAKEINTRESOURCEW(128), IMAGE_ICON, 32, 32, 0));
    EXPECT_NE(icon, nullptr);
    if (icon)
        ::DestroyIcon(icon);
}

TEST_F(ProgramResources, ManifestAsksForVisualStylesAndSystemDpiAwareness) {
    const std::string manifest = Resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(manifest.find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true"),
              std::string::npos);
}

TEST_F(ProgramResources, VersionIsOnePointOne) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(LAUNCHER_PROGRAM_PATH, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(LAUNCHER_PROGRAM_PATH, 0, size, info.data()));
    // Both queries below return pointers into info, so it has to outlive their use.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The major version is the high word and the minor the low: 1.1 is 0x00010001.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 1));
    wchar_t* name = nullptr;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\OriginalFilename",
                                 reinterpret_cast<void**>(&name), &length));
    EXPECT_STREQ(name, L"VariziRurodaza.exe");
}

} // namespace
