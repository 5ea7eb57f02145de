// Checks the include arrows against what the compiler really read: Ninja's dependency records
// (`ninja -t deps`) list every header each object was built from, however the include was spelled
// (a root path, a relative path, a system path). Each header is placed by its real path (symbolic
// links resolved) in a folder of the repository or a library; the arrows file says which of those
// each kind of target may include.
//
//   fence_deps --arrows FILE --deps FILE --targets FILE --source DIR --build DIR
//              [--as TARGET=STANDS_IN_FOR]... [--only TARGET]
//
// --deps is the output of `ninja -t deps`, --targets that of `ninja -t targets all` (records of
// objects no longer in the build are skipped). --as checks TARGET as if it were STANDS_IN_FOR (the
// fence probes). --only checks one target's objects. Prints one line per forbidden header and exits
// 1 when there is one, 2 on unreadable input, 0 otherwise.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Arrows {
  std::vector<std::pair<std::string, std::string>> libraries;  // (name, path fragment)
  std::map<std::string, std::set<std::string>> roles;          // role -> what it may include
  std::map<std::string, std::string> targets;                  // target -> role
  std::vector<std::string> open;                               // build folders left unchecked
};

bool read_arrows(const std::string& path, Arrows* arrows, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string kind, name;
    if (!(words >> kind)) continue;
    std::vector<std::string> rest;
    for (std::string w; words >> w;) rest.push_back(w);
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (kind == "open") {
      arrows->open.insert(arrows->open.end(), rest.begin(), rest.end());
      continue;
    }
    if (rest.empty()) {
      *error = where + "'" + kind + "' needs a name and at least one more word";
      return false;
    }
    name = rest.front();
    rest.erase(rest.begin());
    if (kind == "library" && !rest.empty()) {
      for (const auto& fragment : rest) arrows->libraries.emplace_back(name, fragment);
    } else if (kind == "role") {
      arrows->roles[name].insert(rest.begin(), rest.end());
    } else if (kind == "target" && rest.size() == 1) {
      arrows->targets[name] = rest.front();
    } else {
      *error = where + "expected 'library NAME FRAGMENT...', 'role NAME ALLOWED...', "
                       "'target NAME ROLE' or 'open FOLDER...'";
      return false;
    }
  }
  for (const auto& [target, role] : arrows->targets) {
    if (!arrows->roles.count(role)) {
      *error = path + ": target " + target + " has the unknown role " + role;
      return false;
    }
  }
  return true;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Where a header belongs: "engine" (the core), "engine/backend/NAME", a top folder of the repository
// ("game", "server", ...), "content/NAME", a library named in the arrows, "build" (generated in the
// build tree), or "" (the C and C++ libraries and anything else of the system).
// Prints one line per target and forbidden place, naming the first such header.
class Placer {
 public:
  Placer(const Arrows& arrows, fs::path source, fs::path build)
      : arrows_(arrows), source_(std::move(source)), build_(std::move(build)) {}

  const std::string& place(const std::string& header) {
    auto found = cache_.find(header);
    if (found != cache_.end()) return found->second;
    std::error_code ec;
    fs::path real = fs::weakly_canonical(fs::path(header), ec);
    if (ec) real = fs::path(header).lexically_normal();
    return cache_[header] = place_real(real.string());
  }

 private:
  std::string place_real(const std::string& real) const {
    // The build tree first: it may sit inside the source tree.
    if (starts_with(real, build_.string() + "/")) return "build";
    if (starts_with(real, source_.string() + "/")) {
      std::vector<std::string> parts;
      for (const auto& p : fs::path(real.substr(source_.string().size() + 1))) parts.push_back(p.string());
      if (parts.size() >= 3 && parts[0] == "engine" && parts[1] == "backend") return "engine/backend/" + parts[2];
      if (parts.size() >= 3 && parts[0] == "content") return "content/" + parts[1];
      return parts.front();
    }
    for (const auto& [name, fragment] : arrows_.libraries) {
      if (real.find(fragment) != std::string::npos) return name;
    }
    return "";
  }

  const Arrows& arrows_;
  fs::path source_, build_;
  std::unordered_map<std::string, std::string> cache_;
};

std::string arg_value(int& i, int argc, char** argv) {
  if (i + 1 >= argc) {
    std::cerr << "fence_deps: " << argv[i] << " needs a value\n";
    std::exit(2);
  }
  return argv[++i];
}

}  // namespace

int main(int argc, char** argv) {
  std::string arrows_file, deps_file, targets_file, source, build, only;
  std::map<std::string, std::string> stands_in;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      std::cout << "fence_deps --arrows FILE --deps FILE --targets FILE --source DIR --build DIR"
                   " [--as TARGET=STANDS_IN_FOR]... [--only TARGET]\n"
                   "Checks Ninja's dependency records against the include arrows.\n";
      return 0;
    } else if (a == "--arrows") {
      arrows_file = arg_value(i, argc, argv);
    } else if (a == "--deps") {
      deps_file = arg_value(i, argc, argv);
    } else if (a == "--targets") {
      targets_file = arg_value(i, argc, argv);
    } else if (a == "--source") {
      source = arg_value(i, argc, argv);
    } else if (a == "--build") {
      build = arg_value(i, argc, argv);
    } else if (a == "--only") {
      only = arg_value(i, argc, argv);
    } else if (a == "--as") {
      std::string v = arg_value(i, argc, argv);
      auto eq = v.find('=');
      if (eq == std::string::npos) {
        std::cerr << "fence_deps: --as wants TARGET=STANDS_IN_FOR, not " << v << "\n";
        return 2;
      }
      stands_in[v.substr(0, eq)] = v.substr(eq + 1);
    } else {
      std::cerr << "fence_deps: unknown argument " << a << " (see --help)\n";
      return 2;
    }
  }
  if (arrows_file.empty() || deps_file.empty() || targets_file.empty() || source.empty() || build.empty()) {
    std::cerr << "fence_deps: --arrows, --deps, --targets, --source and --build are required\n";
    return 2;
  }
  Arrows arrows;
  std::string error;
  if (!read_arrows(arrows_file, &arrows, &error)) {
    std::cerr << "fence_deps: " << error << "\n";
    return 2;
  }
  std::error_code ec;
  const fs::path source_dir = fs::canonical(source, ec);
  const fs::path build_dir = ec ? fs::path() : fs::canonical(build, ec);
  if (ec) {
    std::cerr << "fence_deps: " << source << " or " << build << ": " << ec.message() << "\n";
    return 2;
  }

  // The outputs the build still has ("path: rule" lines).
  std::unordered_set<std::string> live;
  {
    std::ifstream in(targets_file);
    if (!in) {
      std::cerr << "fence_deps: " << targets_file << ": cannot be read\n";
      return 2;
    }
    for (std::string line; std::getline(in, line);) {
      if (auto colon = line.rfind(": "); colon != std::string::npos) live.insert(line.substr(0, colon));
    }
  }
  std::ifstream deps(deps_file);
  if (!deps) {
    std::cerr << "fence_deps: " << deps_file << ": cannot be read\n";
    return 2;
  }

  Placer placer(arrows, source_dir, build_dir);
  const std::regex object_re(R"(CMakeFiles/([^/]+)\.dir/)");
  std::set<std::string> unknown_targets;
  std::set<std::string> reported;  // target + place, once each
  int violations = 0, objects = 0;
  std::string target, role, object, first;
  bool checking = false;
  bool first_dep = false;
  for (std::string line; std::getline(deps, line);) {
    if (line.empty()) continue;
    if (line[0] != ' ') {
      // "OBJECT: #deps N, deps mtime T (VALID)"
      checking = false;
      object = line.substr(0, line.find(": #deps"));
      std::smatch m;
      if (!live.count(object) || !std::regex_search(object, m, object_re)) continue;
      target = m[1];
      if (!only.empty() && target != only) continue;
      std::string as = stands_in.count(target) ? stands_in[target] : target;
      auto r = arrows.targets.find(as);
      if (r == arrows.targets.end()) {
        bool open = false;
        for (const auto& folder : arrows.open) open = open || starts_with(object, folder + "/");
        if (!open) unknown_targets.insert(target);
        continue;
      }
      role = r->second;
      checking = true;
      first_dep = true;
      ++objects;
      continue;
    }
    if (!checking) continue;
    std::string header = line.substr(line.find_first_not_of(' '));
    if (first_dep) {  // the source file itself
      first = header;
      first_dep = false;
      continue;
    }
    const std::string& place = placer.place(header);
    if (place.empty() || arrows.roles[role].count(place)) continue;
    if (!reported.insert(target + "\n" + place).second) continue;
    ++violations;
    std::string shown_first = fs::path(first).lexically_proximate(source_dir).string();
    std::cout << target << ": " << shown_first << " includes " << header << " [" << place
              << "], which the role " << role << " may not include\n";
  }
  for (const auto& t : unknown_targets) {
    std::cout << t << ": no role in " << arrows_file << " (add a 'target " << t << " ROLE' line)\n";
    ++violations;
  }
  if (!only.empty() && objects == 0) {
    std::cerr << "fence_deps: no dependency records for " << only << " (was it built?)\n";
    return 2;
  }
  return violations ? 1 : 0;
}
