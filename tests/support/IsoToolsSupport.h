#pragma once
// Reading a written image back with the outside tools (xorriso, isoinfo, 7z, iso-info) and with
// the engine's own session import, as one list of entries each, so tests compare them.
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <string>

namespace isotest {

// Standard output (and error) of a shell command, and its exit code.
inline std::string Run(const std::string& command, int* exitCode = nullptr) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return output;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  int status = pclose(pipe);
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

inline std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Entry {
  uint64_t size = 0;
  int64_t time = -1;  // UTC seconds, -1 when the tool does not show it
  bool operator==(const Entry& o) const { return size == o.size && (time < 0 || o.time < 0 || time == o.time); }
};
using Listing = std::map<std::string, Entry>;  // file path ("/a/b") to entry

inline int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<int64_t>(timegm(&tm));
}

// xorriso's files (names and sizes; its dates are not exact).
inline Listing XorrisoFiles(const std::string& image) {
  Listing files;
  std::istringstream lines(Run("xorriso -indev " + Quote(image) + " -find / -type f -exec lsdl --"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] != '-') continue;
    size_t quote = line.find(" '/");
    if (quote == std::string::npos || line.back() != '\'') continue;
    std::string path = line.substr(quote + 2, line.size() - quote - 3);
    std::istringstream words(line.substr(0, quote));
    std::string mode, links, owner, group;
    uint64_t size = 0;
    words >> mode >> links >> owner >> group >> size;
    files[path] = {size, -1};
  }
  return files;
}

// 7z's technical listing with TZ=UTC: paths, sizes and times of files.
inline Listing SevenZipFiles(const std::string& image) {
  Listing files;
  std::istringstream lines(Run("TZ=UTC 7z l -slt " + Quote(image)));
  std::string line, path, size;
  bool folder = false;
  bool inEntries = false;
  while (std::getline(lines, line)) {
    if (line == "----------") inEntries = true;
    if (!inEntries) continue;
    if (line.rfind("Path = ", 0) == 0) {
      path = "/" + line.substr(7);
      size.clear();
      folder = false;
    } else if (line.rfind("Size = ", 0) == 0) {
      size = line.substr(7);
    } else if (line.rfind("Folder = +", 0) == 0) {
      folder = true;
    } else if (line.rfind("Modified = ", 0) == 0 && !path.empty()) {
      int y, mo, d, h, mi, s;
      if (!folder && !size.empty() && std::sscanf(line.c_str() + 11, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) == 6) {
        files[path] = {std::stoull(size), UtcSeconds(y, mo, d, h, mi, s)};
      }
    }
  }
  return files;
}

// iso-info's Joliet listing with TZ=UTC: files with sizes, times and first blocks.
inline Listing IsoInfoFiles(const std::string& image, std::map<std::string, uint32_t>* blocks = nullptr) {
  Listing files;
  std::istringstream lines(Run("TZ=UTC iso-info -l " + Quote(image)));
  std::string line, folder;
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] == '/' && line.back() == ':') {
      folder = line.substr(0, line.size() - 1);
      if (folder.back() != '/') folder += '/';
      continue;
    }
    if (line.rfind("  - [LSN", 0) != 0) continue;
    unsigned lsn = 0;
    unsigned long long size = 0;
    char month[4] = {};
    int day, year, h, mi, s, used = 0;
    if (std::sscanf(line.c_str(), "  - [LSN %u] %llu %3s %d %d %d:%d:%d %n", &lsn, &size, month, &day, &year, &h, &mi, &s,
                    &used) < 8 || used == 0) {
      continue;
    }
    int m = 0;
    while (m < 12 && std::string(kMonths[m]) != month) ++m;
    std::string name = line.substr(static_cast<size_t>(used));
    files[folder + name] = {size, UtcSeconds(year, m + 1, day, h, mi, s)};
    if (blocks) (*blocks)[folder + name] = lsn;
  }
  return files;
}

// isoinfo's Joliet listing: the sizes of the files by folder (its names lose characters
// beyond Latin-1, so sizes are compared as a multiset per folder).
inline std::multimap<std::string, uint64_t> IsoinfoSizes(const std::string& image) {
  std::multimap<std::string, uint64_t> sizes;
  std::istringstream lines(Run("isoinfo -l -J -i " + Quote(image)));
  std::string line, folder;
  while (std::getline(lines, line)) {
    if (line.rfind("Directory listing of ", 0) == 0) {
      folder = line.substr(21);
      while (!folder.empty() && folder.back() == ' ') folder.pop_back();
      continue;
    }
    if (line.size() < 10 || line[0] != '-') continue;
    std::istringstream words(line);
    std::string mode, a, b, c;
    uint64_t size = 0;
    words >> mode >> a >> b >> c >> size;
    sizes.emplace(folder, size);
  }
  return sizes;
}

inline std::multimap<std::string, uint64_t> SizesByFolder(const Listing& files) {
  std::multimap<std::string, uint64_t> sizes;
  for (const auto& [path, entry] : files) sizes.emplace(path.substr(0, path.rfind('/') + 1), entry.size);
  return sizes;
}

// True when xorriso's media check finds no bad region.
inline bool MediaCheckGood(const std::string& image, std::string* report) {
  std::string out = Run("xorriso -indev " + Quote(image) + " -check_media --");
  if (report) *report = out;
  bool region = false;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Media region :", 0) != 0) continue;
    if (line.find("lba") != std::string::npos) continue;
    region = true;
    if (line.find("+ good") == std::string::npos) return false;
  }
  return region;
}

}  // namespace isotest
