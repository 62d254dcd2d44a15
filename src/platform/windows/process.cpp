#include "platform/process.h"

#include <windows.h>

#include <mutex>
#include <thread>

#include "platform/paths.h"
#include "platform/windows/text.h"

namespace qv::platform {

namespace {

// Pipe ends are inheritable only while one child is being made, so that no other child started
// at the same time inherits them (a leaked write end would keep our read from ever ending).
std::mutex g_spawn_mu;

bool names_folder(const std::string& program) {
  return program.find_first_of("\\/:") != std::string::npos;
}

bool is_file(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// PATH in order, then the system folder and its WMI folder. The current folder is not searched:
// a program planted in it must not run in place of the system's.
std::optional<std::wstring> find_program(const std::string& program) {
  std::wstring name = win::widen(program);
  if (names_folder(program)) return name;
  bool has_ext = program.find('.') != std::string::npos;
  std::vector<std::wstring> dirs;
  if (auto path = env_var("PATH")) {
    std::wstring all = win::widen(*path);
    std::size_t start = 0;
    while (start <= all.size()) {
      std::size_t semi = all.find(L';', start);
      std::wstring dir = all.substr(start, semi == std::wstring::npos ? std::wstring::npos : semi - start);
      if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
      // Relative entries would search the current folder after all.
      if (dir.size() >= 3 && (dir[1] == L':' || (dir[0] == L'\\' && dir[1] == L'\\'))) dirs.push_back(dir);
      if (semi == std::wstring::npos) break;
      start = semi + 1;
    }
  }
  wchar_t sys[MAX_PATH];
  UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    dirs.emplace_back(sys, n);
    dirs.push_back(std::wstring(sys, n) + L"\\wbem");
  }
  for (const auto& dir : dirs) {
    std::wstring base = dir;
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    if (!has_ext && is_file(base + name + L".exe")) return base + name + L".exe";
    if (has_ext && is_file(base + name)) return base + name;
  }
  return std::nullopt;
}

std::string read_all(HANDLE h) {
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  return out;
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
};

}  // namespace

std::string quote_windows_arg(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');  // they stand before the closing quote
  return out + "\"";
}

std::optional<std::string> run_captured(const std::string& program, const std::vector<std::string>& args) {
  auto exe = find_program(program);
  if (!exe) return std::nullopt;
  std::string line = quote_windows_arg(program);
  for (const auto& a : args) line += " " + quote_windows_arg(a);
  std::wstring wline = win::widen(line);

  Handle out_read, err_read, process;
  {
    std::lock_guard lk(g_spawn_mu);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE o_r = nullptr, o_w = nullptr, e_r = nullptr, e_w = nullptr;
    if (!CreatePipe(&o_r, &o_w, &inherit, 0)) return std::nullopt;
    Handle out_write(o_w);
    out_read.h = o_r;
    if (!CreatePipe(&e_r, &e_w, &inherit, 0)) return std::nullopt;
    Handle err_write(e_w);
    err_read.h = e_r;
    SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
    Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr));
    if (!input.h) return std::nullopt;

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = input.h;
    si.hStdOutput = out_write.h;
    si.hStdError = err_write.h;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe->c_str(), wline.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      return std::nullopt;
    }
    CloseHandle(pi.hThread);
    process.h = pi.hProcess;
  }  // our copies of the child's ends close here, so the reads end with the child

  std::string err_sink;
  std::thread drain([&] { err_sink = read_all(err_read.h); });
  std::string out = read_all(out_read.h);
  drain.join();
  WaitForSingleObject(process.h, INFINITE);
  return out;
}

}  // namespace qv::platform
