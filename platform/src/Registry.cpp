#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/Files.h"
#include "RegistryFormat.h"
#include "UserHome.h"

namespace plat::reg {

namespace {

using detail::KeyNode;

const char* HiveFileName(Hive hive) {
  switch (hive) {
    case Hive::ClassesRoot: return "HKCR.hive";
    case Hive::LocalMachine: return "HKLM.hive";
    case Hive::CurrentUser: return "HKCU.hive";
  }
  return "HKCU.hive";
}

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string TrimTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The identity of a hive file as read: a rename puts a new inode in place, an edit in
// place changes its times. Coarse file times repeat within a few milliseconds while an
// inode number may be reused at once, so a file written less than kSettleSeconds before
// it was read is never cached: any later version then differs in its modification time.
constexpr time_t kSettleSeconds = 2;

struct CachedHive {
  std::string file;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  std::shared_ptr<const KeyNode> root;
  size_t badLine = 0;
};

bool SameFile(const CachedHive& cached, const std::string& file, const struct stat& st) {
  return cached.root && cached.file == file && cached.device == st.st_dev && cached.inode == st.st_ino &&
         cached.size == st.st_size && cached.modified.tv_sec == st.st_mtim.tv_sec &&
         cached.modified.tv_nsec == st.st_mtim.tv_nsec && cached.changed.tv_sec == st.st_ctim.tv_sec &&
         cached.changed.tv_nsec == st.st_ctim.tv_nsec;
}

struct HiveCache {
  std::mutex lock;
  CachedHive hives[3];
};

HiveCache& Cache() {
  static HiveCache cache;
  return cache;
}

void Remember(Hive hive, const std::string& file, const struct stat& st, std::shared_ptr<const KeyNode> root,
              size_t badLine) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec - st.st_mtim.tv_sec < kSettleSeconds) return;
  HiveCache& cache = Cache();
  std::lock_guard guard(cache.lock);
  CachedHive& slot = cache.hives[static_cast<int>(hive)];
  slot.file = file;
  slot.device = st.st_dev;
  slot.inode = st.st_ino;
  slot.size = st.st_size;
  slot.modified = st.st_mtim;
  slot.changed = st.st_ctim;
  slot.root = std::move(root);
  slot.badLine = badLine;
}

bool ReadFd(int fd, std::string* text) {
  text->clear();
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    text->append(buffer, static_cast<size_t>(got));
  }
}

// Missing: no file yet (an empty hive). Damaged: read without the lines it cannot read.
// Unreadable: the file cannot be read at all.
enum class LoadResult { Loaded, Missing, Damaged, Unreadable };

struct LoadedHive {
  LoadResult result = LoadResult::Missing;
  std::shared_ptr<const KeyNode> root;
  size_t badLine = 0;  // the first line that cannot be read, for Damaged
};

// Reads one hive. A writer replaces the file by rename only, so an open descriptor always
// sees one complete version and readers need no lock.
LoadedHive LoadHive(const std::string& home, Hive hive) {
  const std::string file = home + "/" + HiveFileName(hive);
  LoadedHive loaded;
  loaded.root = std::make_shared<KeyNode>();
  // Not blocking, so a FIFO in the hive's place is refused instead of waited on.
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    loaded.result = errno == ENOENT ? LoadResult::Missing : LoadResult::Unreadable;
    return loaded;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    loaded.result = LoadResult::Unreadable;
    return loaded;
  }
  {
    HiveCache& cache = Cache();
    std::lock_guard guard(cache.lock);
    const CachedHive& slot = cache.hives[static_cast<int>(hive)];
    if (SameFile(slot, file, st)) {
      close(fd);
      loaded.root = slot.root;
      loaded.badLine = slot.badLine;
      loaded.result = slot.badLine ? LoadResult::Damaged : LoadResult::Loaded;
      return loaded;
    }
  }
  std::string text;
  const bool read = ReadFd(fd, &text);
  close(fd);
  if (!read) {
    loaded.result = LoadResult::Unreadable;
    return loaded;
  }
  auto parsed = std::make_shared<KeyNode>();
  loaded.badLine = detail::ParseHive(text, parsed.get());
  loaded.result = loaded.badLine ? LoadResult::Damaged : LoadResult::Loaded;
  Remember(hive, file, st, parsed, loaded.badLine);
  loaded.root = std::move(parsed);
  return loaded;
}

std::shared_ptr<const KeyNode> ReadHive(Hive hive) { return LoadHive(HomeFolder(), hive).root; }

// The home folder and its parents are created for this user only.
bool EnsureHome(const std::string& home) {
  struct stat st {};
  if (stat(home.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (size_t slash = home.find('/', 1);; slash = home.find('/', slash + 1)) {
    const std::string prefix = slash == std::string::npos ? home : home.substr(0, slash);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class Change { Fail, Keep, Write };

// Every update: exclusive flock on the lock file, re-read the hive, change it, and put
// the new version in place through a temporary file, fsync and rename.
bool Update(Hive hive, const std::function<Change(KeyNode&)>& change) {
  const std::string home = HomeFolder();
  if (!EnsureHome(home)) return false;
  const std::string lockFile = home + "/registry.lock";
  int lockFd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) return false;
  while (flock(lockFd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(lockFd);
      return false;
    }
  }
  bool ok = false;
  // A hive that cannot be read whole is never overwritten: the lines it cannot read would be
  // lost. It stays as it is until the person mends it (HiveFault names the line).
  const LoadedHive current = LoadHive(home, hive);
  if (current.result == LoadResult::Loaded || current.result == LoadResult::Missing) {
    KeyNode root = *current.root;
    switch (change(root)) {
      case Change::Fail: break;
      case Change::Keep: ok = true; break;
      case Change::Write: {
        const std::string text = detail::FormatHive(root);
        ok = WriteFileAtomic(home + "/" + HiveFileName(hive), text.data(), text.size(), 0600);
        break;
      }
    }
  }
  flock(lockFd, LOCK_UN);
  close(lockFd);
  return ok;
}

}  // namespace

std::string HomeFolder() {
  std::string home = EnvText("TALLOWMERE_HOME");
  if (!home.empty()) return TrimTrailingSlashes(home);
  std::string config = EnvText("XDG_CONFIG_HOME");
  if (config.empty() || config[0] != '/') config = plat::detail::UserHomeFolder() + "/.config";
  return TrimTrailingSlashes(config) + "/tallowmere";
}

std::optional<HiveFault> FindHiveFault(Hive hive) {
  const std::string home = HomeFolder();
  const LoadedHive loaded = LoadHive(home, hive);
  if (loaded.result != LoadResult::Damaged && loaded.result != LoadResult::Unreadable) return std::nullopt;
  return HiveFault{home + "/" + HiveFileName(hive), loaded.badLine};
}

bool CreateKey(Hive hive, std::string_view key) {
  auto path = detail::SplitKey(key);
  if (!path) return false;
  if (const KeyNode* found = detail::FindKey(*ReadHive(hive), *path); found) return true;
  return Update(hive, [&](KeyNode& root) {
    bool created = false;
    detail::MakeKey(root, *path, &created);
    return created ? Change::Write : Change::Keep;
  });
}

bool KeyExists(Hive hive, std::string_view key) {
  auto path = detail::SplitKey(key);
  return path && detail::FindKey(*ReadHive(hive), *path) != nullptr;
}

bool DeleteKey(Hive hive, std::string_view key) {
  auto path = detail::SplitKey(key);
  if (!path || path->empty()) return false;
  return Update(hive, [&](KeyNode& root) {
    return detail::RemoveKey(root, *path) ? Change::Write : Change::Fail;
  });
}

std::vector<std::string> EnumSubkeys(Hive hive, std::string_view key) {
  std::vector<std::string> names;
  auto path = detail::SplitKey(key);
  if (!path) return names;
  auto root = ReadHive(hive);
  if (const KeyNode* node = detail::FindKey(*root, *path)) {
    for (const KeyNode& child : node->subkeys) names.push_back(child.name);
  }
  return names;
}

std::vector<std::string> EnumValues(Hive hive, std::string_view key) {
  std::vector<std::string> names;
  auto path = detail::SplitKey(key);
  if (!path) return names;
  auto root = ReadHive(hive);
  if (const KeyNode* node = detail::FindKey(*root, *path)) {
    for (const detail::StoredValue& value : node->values) names.push_back(value.name);
  }
  return names;
}

bool SetValue(Hive hive, std::string_view key, std::string_view name, DWORD type, const void* data, size_t size) {
  auto path = detail::SplitKey(key);
  if (!path || (size && !data)) return false;
  Value value;
  value.type = type;
  if (size) value.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  // Text is stored without its terminator, whether or not the caller counted it.
  if (type == REG_SZ && !value.data.empty() && value.data.back() == 0) value.data.pop_back();
  return Update(hive, [&](KeyNode& root) {
    KeyNode& node = detail::MakeKey(root, *path, nullptr);
    detail::PutValue(node, name, value);
    return Change::Write;
  });
}

bool SetString(Hive hive, std::string_view key, std::string_view name, std::string_view utf8) {
  return SetValue(hive, key, name, REG_SZ, utf8.data(), utf8.size());
}

bool SetDword(Hive hive, std::string_view key, std::string_view name, DWORD value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return SetValue(hive, key, name, REG_DWORD, bytes, sizeof bytes);
}

std::optional<Value> GetValue(Hive hive, std::string_view key, std::string_view name) {
  auto path = detail::SplitKey(key);
  if (!path) return std::nullopt;
  auto root = ReadHive(hive);
  const KeyNode* node = detail::FindKey(*root, *path);
  if (!node) return std::nullopt;
  if (const detail::StoredValue* found = detail::FindValue(*node, name)) return found->value;
  return std::nullopt;
}

std::optional<std::string> GetString(Hive hive, std::string_view key, std::string_view name) {
  auto value = GetValue(hive, key, name);
  if (!value || value->type != REG_SZ) return std::nullopt;
  std::string text(value->data.begin(), value->data.end());
  // A stored terminator ends the text, as it would for any reader of the string.
  if (size_t end = text.find('\0'); end != std::string::npos) text.resize(end);
  return text;
}

std::optional<DWORD> GetDword(Hive hive, std::string_view key, std::string_view name) {
  auto value = GetValue(hive, key, name);
  if (!value || value->type != REG_DWORD || value->data.size() != 4) return std::nullopt;
  const auto& d = value->data;
  return static_cast<DWORD>(d[0]) | static_cast<DWORD>(d[1]) << 8 | static_cast<DWORD>(d[2]) << 16 |
         static_cast<DWORD>(d[3]) << 24;
}

bool DeleteValue(Hive hive, std::string_view key, std::string_view name) {
  auto path = detail::SplitKey(key);
  if (!path) return false;
  return Update(hive, [&](KeyNode& root) {
    KeyNode* node = detail::FindKey(root, *path);
    return node && detail::RemoveValue(*node, name) ? Change::Write : Change::Fail;
  });
}

std::optional<std::vector<NamedValue>> GetValues(Hive hive, std::string_view key) {
  auto path = detail::SplitKey(key);
  if (!path) return std::nullopt;
  auto root = ReadHive(hive);
  const KeyNode* node = detail::FindKey(*root, *path);
  if (!node) return std::nullopt;
  std::vector<NamedValue> values;
  for (const detail::StoredValue& stored : node->values) values.push_back(NamedValue{stored.name, stored.value});
  return values;
}

bool ReplaceValues(Hive hive, std::string_view key, const std::vector<NamedValue>& values) {
  auto path = detail::SplitKey(key);
  if (!path) return false;
  return Update(hive, [&](KeyNode& root) {
    KeyNode& node = detail::MakeKey(root, *path, nullptr);
    node.values.clear();
    for (const NamedValue& value : values) detail::PutValue(node, value.name, value.value);
    return Change::Write;
  });
}

}  // namespace plat::reg
