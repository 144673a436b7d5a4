// The Windows resources read back from the built programs with the Windows API: the version
// information, the application manifest and the icon, whose images must be those of
// icons/kelo.ico.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One built program under test: where it lies, and the two version strings in which the programs
// differ. It serves as the parameter of the ProgramResources tests. The struct owns none of its
// strings, so they must outlive the tests, as string literals do.
struct Program {
    const char* name;
    // The program's path as the build knows it ("Z:/..." under Wine).
    const char* file;
    const wchar_t* original_name;
    const wchar_t* description;

    // As Windows wants it for loading a module: with backslashes.
    std::wstring path() const {
        // Each char is widened on its own, so the path has to be plain ASCII. "Z:/out/a.exe"
        // becomes "Z:\out\a.exe".
        std::wstring wide(file, file + std::char_traits<char>::length(file));
        std::replace(wide.begin(), wide.end(), L'/', L'\\');
        return wide;
    }
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Program. Without it a failing test would print the struct as raw bytes.
void PrintTo(const Program& program, std::ostream* os) { *os << program.name; }

// The resource types and names by number, in their wide forms (the RT_ names follow the
// UNICODE setting, which these tests leave alone).
const LPCWSTR icon_type = MAKEINTRESOURCEW(3);
// A group is the directory of one icon: it names its images by number, and each image is a
// resource of icon_type.
const LPCWSTR icon_group_type = MAKEINTRESOURCEW(14);
const LPCWSTR manifest_type = MAKEINTRESOURCEW(24);
// Windows looks under number 1 for the manifest when it creates a process from an executable.
const LPCWSTR process_manifest = MAKEINTRESOURCEW(1);

class ProgramResources : public ::testing::TestWithParam<Program> {
protected:
    void SetUp() override {
        // Opened as data, the module runs no code and loads no imports, so a whole program can be
        // examined inside the test process.
        module = LoadLibraryExW(GetParam().path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << "cannot open the program's resources";
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, and then there is no
        // module to free.
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }

    // The bytes of resource `id` of `type`.
    std::optional<std::string> resource(LPCWSTR type, LPCWSTR id) const {
        // FindResourceW takes the name before the type, the reverse of this helper's order.
        HRSRC found = FindResourceW(module, id, type);
        if (found == nullptr) {
            return std::nullopt;
        }
        HGLOBAL loaded = LoadResource(module, found);
        const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
        if (bytes == nullptr) {
            return std::nullopt;
        }
        // The locked bytes belong to the module and may contain zeros, so they are copied by their
        // size. The copy stays valid after FreeLibrary.
        return std::string(static_cast<const char*>(bytes), SizeofResource(module, found));
    }

    HMODULE module = nullptr;
};

TEST_P(ProgramResources, CarryTheVersionInformationOfTheProduct) {
    DWORD ignored = 0;
    const std::wstring path = GetParam().path();
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    // VerQueryValueW returns pointers into `block` rather than copies, so `block` must live until
    // the last check of this test.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // MAKELONG takes the low word first: MAKELONG(0, 2) is 0x00020000, major 2 and minor 0. With
    // the zero lower half the version reads 2.0.0.0.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 2));
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 2));
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    struct Translation {
        WORD language;
        WORD code_page;
    };
    Translation* translations = nullptr;
    UINT translations_size = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                               &translations_size));
    // Exactly one language is allowed, because the queries below look only at the first entry.
    ASSERT_EQ(translations_size, sizeof(Translation));
    wchar_t prefix[64];
    // The string table is keyed by language and code page, four hex digits each: 0x0409 and 0x04B0
    // would give "\StringFileInfo\040904b0\". That is 25 characters, well within `prefix`.
    swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translations->language, translations->code_page);

    const std::pair<const wchar_t*, std::wstring> expected[] = {
        {L"ProductName", L"Kelo"},
        {L"CompanyName", L"Kelo"},
        {L"ProductVersion", L"2.0.0"},
        {L"FileVersion", L"2.0.0"},
        {L"OriginalFilename", GetParam().original_name},
        {L"FileDescription", GetParam().description},
    };
    for (const auto& [name, value] : expected) {
        wchar_t* text = nullptr;
        UINT length = 0;
        const std::wstring query = std::wstring(prefix) + name;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length))
            << "no " << std::string(name, name + wcslen(name));
        EXPECT_EQ(std::wstring(text), value) << std::string(name, name + wcslen(name));
    }
}

// The text of the first element named `tag` (attributes allowed), or nothing.
std::optional<std::string> element_text(const std::string& xml, const std::string& tag) {
    const std::size_t open = xml.find("<" + tag + " ");
    const std::size_t bare = xml.find("<" + tag + ">");
    // npos is the largest size_t, so the minimum is the earlier tag found, and npos only if
    // neither form occurs. The space or ">" after the name keeps "dpiAware" from matching
    // "dpiAwareness".
    const std::size_t start = std::min(open, bare);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t text = xml.find('>', start) + 1;
    const std::size_t end = xml.find("</" + tag + ">", text);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    return xml.substr(text, end - text);
}

TEST_P(ProgramResources, CarryTheApplicationManifest) {
    const auto manifest = resource(manifest_type, process_manifest);
    ASSERT_TRUE(manifest.has_value()) << "no application manifest";
    // An empty optional equals no string, so a missing element fails these checks just as a wrong
    // text does.
    EXPECT_EQ(element_text(*manifest, "activeCodePage"), "UTF-8");
    EXPECT_EQ(element_text(*manifest, "longPathAware"), "true");
    EXPECT_EQ(element_text(*manifest, "dpiAwareness"), "PerMonitorV2, PerMonitor");
    EXPECT_EQ(element_text(*manifest, "dpiAware"), "true/pm");
    // Windows 10 and Windows 11 share one identifier.
    EXPECT_NE(manifest->find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"), std::string::npos);
    // The search text stops before the end of the tag, so that further attributes may follow the
    // level.
    EXPECT_NE(manifest->find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
}

TEST_P(ProgramResources, CarryTheIconsOfTheProduct) {
    std::ifstream file(KELO_ICON_FILE, std::ios::binary);
    ASSERT_TRUE(file.good());
    const std::string icon{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_GE(icon.size(), 6u);
    // Reads two bytes, low byte first, as icon files and groups store them: 0x20 0x01 gives
    // 0x0120. The casts keep bytes above 0x7F from becoming negative. The caller checks that both
    // bytes exist.
    const auto word = [](const std::string& bytes, std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8));
    };
    const auto dword = [&word](const std::string& bytes, std::size_t at) { return word(bytes, at) | (word(bytes, at + 2) << 16); };
    const unsigned count = word(icon, 4);
    ASSERT_GT(count, 0u);

    // The group lists the images as the .ico file does, with resource numbers for offsets.
    const auto group = resource(icon_group_type, MAKEINTRESOURCEW(1));
    ASSERT_TRUE(group.has_value()) << "no icon group 1";
    // Both directories start with 6 bytes, but an entry takes 14 bytes in the group and 16 in the
    // file: three images make 48 bytes here and 54 there.
    ASSERT_EQ(group->size(), 6 + 14 * count);
    ASSERT_EQ(word(*group, 4), count);
    for (unsigned i = 0; i < count; ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        const std::size_t in_file = 6 + 16 * i;
        const std::size_t in_group = 6 + 14 * i;
        // Width, height, colours, reserved, planes, bits per pixel and size agree.
        EXPECT_EQ(group->substr(in_group, 12), icon.substr(in_file, 12));
        // The last two bytes of a group entry are the number of the image's resource, where the
        // file has a four-byte offset.
        const unsigned id = word(*group, in_group + 12);
        const auto image = resource(icon_type, MAKEINTRESOURCEW(id));
        ASSERT_TRUE(image.has_value());
        // In the file's entry the image size is at byte 8 and its offset at byte 12. EXPECT_TRUE
        // is used instead of EXPECT_EQ so that a mismatch doesn't print whole images.
        EXPECT_TRUE(*image == icon.substr(dword(icon, in_file + 12), dword(icon, in_file + 8)))
            << "the image differs from the one in kelo.ico";
    }
}

// The last argument turns Program::name into the suffix of the test's name, so names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramResources,
    ::testing::Values(Program{"console", KELO_WINDOWS_CONSOLE_PATH, L"kelo-console.exe", L"Kelo developer console"},
                      Program{"bridge", KELO_WINDOWS_BRIDGE_PATH, L"Kelo-Bridge.exe", L"Kelo local simulation bridge"}),
    [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

}  // namespace
