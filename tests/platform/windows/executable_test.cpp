// The executable's make-up on a real mingw-built program (the marker probe carries the
// application's resources and marker): the resources as Windows reads them, and the packager
// tool's marker rewrite.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/windows/text.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using qv::platform::win::widen;
using qv::test_support::TempDir;

namespace {

// The build's files as wine sees them: the Linux root is its drive Z:.
fs::path from_build(const char* unix_path) { return fs::path(std::string("Z:") + unix_path).make_preferred(); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr WORD kUsEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);  // 1033
constexpr WORD kNeutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);       // 0

// A program's resources, read without running it.
class Resources {
 public:
  explicit Resources(const fs::path& exe)
      : module_(LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~Resources() {
    if (module_) FreeLibrary(module_);
  }
  bool loaded() const { return module_ != nullptr; }
  // The bytes of one resource in one language; nullopt when there is none.
  std::optional<std::string> get(LPCWSTR type, WORD id, WORD language) const {
    HRSRC info = FindResourceExW(module_, type, MAKEINTRESOURCEW(id), language);
    if (!info) return std::nullopt;
    HGLOBAL data = LoadResource(module_, info);
    const void* bytes = data ? LockResource(data) : nullptr;
    if (!bytes) return std::nullopt;
    return std::string(static_cast<const char*>(bytes), SizeofResource(module_, info));
  }
  // Every (id, language) of a type, in the order the image lists them.
  std::vector<std::pair<WORD, WORD>> list(LPCWSTR type) const {
    std::vector<std::pair<WORD, WORD>> out;
    EnumResourceNamesW(
        module_, type,
        [](HMODULE m, LPCWSTR t, LPWSTR name, LONG_PTR p) -> BOOL {
          if (!IS_INTRESOURCE(name)) return TRUE;
          struct Ctx {
            std::vector<std::pair<WORD, WORD>>* out;
            WORD id;
          } ctx{reinterpret_cast<std::vector<std::pair<WORD, WORD>>*>(p), WORD(ULONG_PTR(name))};
          EnumResourceLanguagesW(
              m, t, name,
              [](HMODULE, LPCWSTR, LPCWSTR, WORD lang, LONG_PTR q) -> BOOL {
                auto* c = reinterpret_cast<Ctx*>(q);
                c->out->emplace_back(c->id, lang);
                return TRUE;
              },
              LONG_PTR(&ctx));
          return TRUE;
        },
        LONG_PTR(&out));
    return out;
  }

 private:
  HMODULE module_;
};

template <typename T>
T at(const std::string& bytes, std::size_t offset) {
  T v{};
  if (offset + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}
std::uint32_t be32(const std::string& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4 && offset + i < bytes.size(); ++i) v = v << 8 | std::uint8_t(bytes[offset + i]);
  return v;
}

std::wstring version_string(const std::vector<char>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || !value) return L"<none>";
  return static_cast<const wchar_t*>(value);
}

}  // namespace

TEST(WindowsExecutable, TheIconGroupHoldsSixPngImagesInItsOrder) {
  Resources res(from_build(QV_TEST_MARKER_PROBE));
  ASSERT_TRUE(res.loaded());
  EXPECT_EQ(res.list(RT_GROUP_ICON), (std::vector<std::pair<WORD, WORD>>{{32512, kUsEnglish}}));
  auto group = res.get(RT_GROUP_ICON, 32512, kUsEnglish);
  ASSERT_TRUE(group);
  // The group directory: reserved, type 1 (icon), count, then 14-byte entries.
  ASSERT_EQ(at<WORD>(*group, 2), 1);
  ASSERT_EQ(at<WORD>(*group, 4), 6);
  ASSERT_EQ(group->size(), 6u + 6 * 14);
  const int sizes[] = {32, 16, 24, 48, 64, 256};
  std::vector<std::pair<WORD, WORD>> icons;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(sizes[i]);
    const std::size_t e = 6 + std::size_t(i) * 14;
    EXPECT_EQ(std::uint8_t((*group)[e]), sizes[i] % 256);  // 0 stands for 256
    EXPECT_EQ(at<WORD>(*group, e + 6), 32);                // bits a pixel
    const WORD id = at<WORD>(*group, e + 12);
    EXPECT_EQ(id, i + 1);
    icons.emplace_back(WORD(i + 1), kUsEnglish);
    auto image = res.get(RT_ICON, id, kUsEnglish);
    ASSERT_TRUE(image);
    EXPECT_EQ(at<DWORD>(*group, e + 8), image->size());
    // A PNG of that size, 8 bits a channel, RGBA: the committed image byte for byte.
    ASSERT_EQ(image->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(image->substr(12, 4), "IHDR");
    EXPECT_EQ(be32(*image, 16), std::uint32_t(sizes[i]));
    EXPECT_EQ(be32(*image, 20), std::uint32_t(sizes[i]));
    EXPECT_EQ((*image)[24], 8);
    EXPECT_EQ((*image)[25], 6);
    EXPECT_EQ(*image, read_file(from_build(QV_TEST_RESOURCE_DIR) / ("icon-" + std::to_string(sizes[i]) + ".png")));
  }
  EXPECT_EQ(res.list(RT_ICON), icons);
}

TEST(WindowsExecutable, TheVersionBlockCarriesTheConfiguredNameAndVersion) {
  Resources res(from_build(QV_TEST_MARKER_PROBE));
  ASSERT_TRUE(res.loaded());
  EXPECT_EQ(res.list(RT_VERSION), (std::vector<std::pair<WORD, WORD>>{{1, kNeutral}}));

  const std::wstring exe = from_build(QV_TEST_MARKER_PROBE).native();
  DWORD size = GetFileVersionInfoSizeW(exe.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  // "0.3.20-vorn" -> 0.3.20.0
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(QV_TEST_APP_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
  EXPECT_EQ(fixed->dwFileVersionMS, major << 16 | minor);
  EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
  EXPECT_EQ(fixed->dwProductVersionMS, major << 16 | minor);
  EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);
  EXPECT_EQ(fixed->dwFileOS, DWORD(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));
  EXPECT_EQ(fixed->dwFileFlags, 0u);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04b0);

  const std::string identifier = QV_TEST_APP_IDENTIFIER;  // the publisher is its second label
  const std::size_t dot = identifier.find('.');
  const std::string publisher = identifier.substr(dot + 1, identifier.find('.', dot + 1) - dot - 1);
  EXPECT_EQ(version_string(block, L"CompanyName"), widen(publisher));
  EXPECT_EQ(version_string(block, L"FileDescription"), widen(QV_TEST_PRODUCT_NAME));
  EXPECT_EQ(version_string(block, L"ProductName"), widen(QV_TEST_PRODUCT_NAME));
  EXPECT_EQ(version_string(block, L"FileVersion"), widen(QV_TEST_APP_VERSION));
  EXPECT_EQ(version_string(block, L"ProductVersion"), widen(QV_TEST_APP_VERSION));
}

TEST(WindowsExecutable, TheManifestIsEmbeddedAsWritten) {
  Resources res(from_build(QV_TEST_MARKER_PROBE));
  ASSERT_TRUE(res.loaded());
  EXPECT_EQ(res.list(RT_MANIFEST), (std::vector<std::pair<WORD, WORD>>{{1, kNeutral}}));  // no second one
  auto manifest = res.get(RT_MANIFEST, 1, kNeutral);
  ASSERT_TRUE(manifest);
  const std::string source = read_file(from_build(QV_TEST_RESOURCE_DIR) / "app.manifest");
  EXPECT_EQ(*manifest, source);
  EXPECT_NE(source.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
  EXPECT_EQ(source.find("requestedExecutionLevel"), std::string::npos);
}

// The packager tool marks a finished PE as it does an ELF file; the program reads the new kind.
TEST(WindowsExecutable, ThePackagerToolRewritesTheMarkerOfAPeFile) {
  TempDir dir("qv-pe-marker");
  const fs::path probe = from_build(QV_TEST_MARKER_PROBE), tool = from_build(QV_TEST_MARKER_TOOL);
  auto run = [](const fs::path& program, const std::vector<std::string>& args = {}) {
    return qv::platform::run_captured(program.string(), args).value_or("<not started>");
  };
  EXPECT_EQ(run(probe), "unknown");  // as built: unmarked

  const std::string unmarked = read_file(probe);
  struct Case {
    std::string text, reported;
  } cases[] = {{"NSS", "nsis"}, {"MSI", "msi"}, {"DEB", "deb"}, {"NS", "unknown"}, {"XYZ", "unknown"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path exe = dir.path / ("probe-" + c.text + ".exe");
    fs::copy_file(probe, exe);
    EXPECT_NE(run(tool, {exe.string(), c.text}).find("marked"), std::string::npos);
    EXPECT_EQ(run(exe), c.reported);
    // Only the text and its length changed: the size stays, and so do the resources.
    const std::string marked = read_file(exe);
    ASSERT_EQ(marked.size(), unmarked.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < marked.size(); ++i) differing += marked[i] != unmarked[i];
    EXPECT_GE(differing, 1u);
    EXPECT_LE(differing, 3u + 1u);  // up to three letters and the length's low byte
    EXPECT_TRUE(Resources(exe).get(RT_GROUP_ICON, 32512, kUsEnglish));
  }
  // Marked again: the old text goes.
  const fs::path again = dir.path / "probe-NSS.exe";
  run(tool, {again.string(), "MSI"});
  EXPECT_EQ(run(again), "msi");
  // A PE without the marker's sections and a text that does not fit are refused, the file untouched.
  const fs::path plain = dir.path / "plain.exe";
  fs::copy_file(from_build(QV_TEST_WMIC_DIR) / "wmic.exe", plain);
  const std::string plain_bytes = read_file(plain);
  EXPECT_EQ(run(tool, {plain.string(), "NSS"}).find("marked"), std::string::npos);
  EXPECT_EQ(read_file(plain), plain_bytes);
  EXPECT_EQ(run(tool, {again.string(), "0123456789abcdefX"}).find("marked"), std::string::npos);
  EXPECT_EQ(run(again), "msi");
}
