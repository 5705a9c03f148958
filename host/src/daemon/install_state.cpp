/*
 * Finds which corv/vaned installations exist and decides what to do with the shipped daemon.
 * probe_install_state checks for the shipped pair beside the application, the managed copy in the
 * install folder and the first corv on PATH. It asks each tool for its version through
 * probe_installation, takes the highest version as the installed one and compares it with the
 * shipped version to choose an InstallPlan. cli_to_use and find_daemon probe again on every call
 * and derive from that plan the tool to run and where the daemon is. to_json and to_string give
 * the reported forms.
 */
#include "daemon/install_state.h"

#include <charconv>
#include <vector>

#include "build_settings.h"
#include "daemon/common.h"
#include "daemon/runner.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace corvane::daemon {

using detail::exe;
using detail::join;
using platform::kNativeStyle;

namespace {

std::string_view strip_leading_v(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return s;
}

std::optional<std::uint64_t> parse_number(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  // Each character must be a digit, so "1a", "+1" or " 1" fail instead of a prefix being parsed.
  // Values above the uint64 range fail through ec.
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& s) {
  return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  std::string_view s = strip_leading_v(platform::trim_unicode(text));
  // Without any "-" or "+", find gives npos and substr keeps the whole text.
  s = s.substr(0, s.find_first_of("-+"));
  std::vector<std::string_view> pieces;
  // The text is split on every dot and empty pieces are kept, so "1..3" gives "1", "" and "3" and
  // then fails in parse_number.
  for (std::size_t start = 0;;) {
    const std::size_t dot = s.find('.', start);
    pieces.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() < 3) return std::nullopt;
  const auto major = parse_number(pieces[0]), minor = parse_number(pieces[1]), patch = parse_number(pieces[2]);
  if (!major || !minor || !patch) return std::nullopt;
  return Version{*major, *minor, *patch};
}

std::string normalize_version(std::string_view text) {
  return std::string(strip_leading_v(platform::trim_unicode(text)));
}

std::string bundled_daemon_version() { return normalize_version(build::kDaemonVersion); }

std::string to_string(InstallPlan plan) {
  switch (plan) {
    case InstallPlan::UseInstalled: return "use-installed";
    case InstallPlan::InstallBundled: return "install-bundled";
    case InstallPlan::BrewOutdated: return "brew-outdated";
    case InstallPlan::Nothing: return "nothing";
  }
  // Reached only for values outside the enumerators.
  return "nothing";
}

std::string to_string(InstallSource source) {
  switch (source) {
    case InstallSource::Bundled: return "bundled";
    case InstallSource::Brew: return "brew";
    case InstallSource::Curl: return "curl";
    case InstallSource::Path: return "path";
  }
  return "path";
}

nlohmann::ordered_json to_json(const Installation& installation) {
  nlohmann::ordered_json j;
  j["corv"] = installation.corv;
  j["vaned"] = text_or_null(installation.vaned);
  j["version"] = text_or_null(installation.version);
  j["source"] = to_string(installation.source);
  return j;
}

nlohmann::ordered_json to_json(const InstallState& state) {
  nlohmann::ordered_json j;
  j["bundled_version"] = text_or_null(state.bundled_version);
  j["installed"] = state.installed ? to_json(*state.installed) : nlohmann::ordered_json(nullptr);
  j["plan"] = to_string(state.plan);
  j["install_dir"] = state.install_dir;
  j["active_corv"] = text_or_null(state.active_corv);
  return j;
}

nlohmann::ordered_json to_json(const DaemonLocation& location) {
  nlohmann::ordered_json j;
  j["vaned"] = text_or_null(location.vaned);
  j["corv"] = text_or_null(location.corv);
  j["brew"] = location.brew;
  return j;
}

std::optional<std::string> bundled_binary(platform::System& sys, std::string_view name) {
  const auto folder = detail::app_folder(sys);
  if (!folder) return std::nullopt;
  std::string path = join(*folder, exe(name));
  if (!sys.fs.is_regular_file(path)) return std::nullopt;
  return path;
}

std::string default_install_dir(platform::System& sys) {
  return join(join(detail::profile_dir(sys.env), ".corvane"), "bin");
}

std::optional<std::string> find_on_path(platform::System& sys, std::string_view name, bool needs_exec_bit) {
  const auto path_var = sys.env.get("PATH");
  if (!path_var) return std::nullopt;
  const auto app = detail::app_folder(sys);
  for (const auto& entry : platform::split_path_list(kNativeStyle, *path_var)) {
    // Relative PATH entries are skipped, so the result never depends on the working folder.
    if (!platform::is_absolute_path(kNativeStyle, entry)) continue;
    // The application's own folder is skipped so that the shipped files are not taken for an
    // installation.
    if (app && detail::same_folder(sys, entry, *app)) continue;
    std::string candidate = join(entry, exe(name));
    const auto info = sys.fs.stat(candidate);
    // By default any regular file qualifies; the exec bit is checked only on request. The path is
    // returned as lossy UTF-8.
    if (info && info->kind == platform::FileKind::Regular && (!needs_exec_bit || info->executable()))
      return platform::lossy_utf8(candidate);
  }
  return std::nullopt;
}

InstallSource classify_path_copy(std::string_view path, std::string_view canonical, bool cask_present) {
  const auto brew_like = [](std::string_view p) {
    return p.find("/Caskroom/") != std::string_view::npos || p.find("/Cellar/") != std::string_view::npos ||
           p.starts_with("/opt/homebrew/") || p.starts_with("/home/linuxbrew/.linuxbrew/");
  };
  // Either form looking like Homebrew's is enough. For example, "/usr/local/bin/corv" linking into
  // "/usr/local/Caskroom/corv/..." counts as Brew through its canonical form.
  if (brew_like(canonical) || brew_like(path)) return InstallSource::Brew;
  // /usr/local/bin is Homebrew's only when a corv cask folder exists and both forms stay in that
  // folder. Otherwise a plain file there counts as Curl.
  if (cask_present && path.starts_with("/usr/local/bin/") && canonical.starts_with("/usr/local/bin/")) {
    return InstallSource::Brew;
  }
  if (path.starts_with("/usr/local/bin/")) return InstallSource::Curl;
  return InstallSource::Path;
}

InstallSource classify_path_copy(platform::System& sys, const std::string& path) {
  // If the canonical form cannot be had, the path as written stands in for it.
  const std::string canonical = sys.fs.canonical(path).value_or(path);
  std::vector<std::string> prefixes;
  // A non-empty HOMEBREW_PREFIX is checked before the two usual prefixes.
  if (auto p = sys.env.get("HOMEBREW_PREFIX"); p && !p->empty()) prefixes.push_back(*p);
  prefixes.push_back("/opt/homebrew");
  prefixes.push_back("/usr/local");
  bool cask_present = false;
  for (const auto& prefix : prefixes) {
    if (sys.fs.is_directory(join(join(prefix, "Caskroom"), "corv"))) {
      cask_present = true;
      break;
    }
  }
  return classify_path_copy(platform::lossy_utf8(path), platform::lossy_utf8(canonical), cask_present);
}

Installation probe_installation(platform::System& sys, const std::string& tool_path, InstallSource source) {
  Installation inst;
  inst.corv = platform::lossy_utf8(tool_path);
  inst.source = source;
  // The daemon is looked for beside the tool first, then on PATH.
  const std::string beside = join(platform::parent_path(kNativeStyle, tool_path).value_or(""), exe("vaned"));
  if (sys.fs.is_regular_file(beside)) {
    inst.vaned = platform::lossy_utf8(beside);
  } else {
    inst.vaned = find_on_path(sys, "vaned");
  }
  // A run that fails, or that exceeds kToolQueryLimit, leaves the version unset.
  auto r = sys.runner.run({tool_path, {"version"}, kToolQueryLimit});
  if (r && !r->timed_out) {
    const auto words = platform::split_unicode_words(platform::lossy_utf8(r->out));
    // The second word is the version: "corv v1.4.0\n" gives "1.4.0". The kept text is not cut at
    // "-", so "1.4.0-rc1" is stored whole once it parses.
    if (words.size() >= 2) {
      const std::string_view v = strip_leading_v(words[1]);
      if (parse_version(v)) inst.version = std::string(v);
    }
  }
  return inst;
}

InstallState probe_install_state(platform::System& sys) {
  InstallState state;
  if (bundled_binary(sys, "corv") && bundled_binary(sys, "vaned")) state.bundled_version = bundled_daemon_version();
  state.install_dir = default_install_dir(sys);
  const std::string managed = join(state.install_dir, exe("corv"));

  std::vector<Installation> candidates;
  if (sys.fs.is_regular_file(managed)) candidates.push_back(probe_installation(sys, managed, InstallSource::Bundled));
  // The PATH copy is probed only when its text differs from the managed path, so the same file is
  // not probed twice by that name.
  if (auto on_path = find_on_path(sys, "corv"); on_path && !platform::same_path(kNativeStyle, *on_path, managed)) {
    candidates.push_back(probe_installation(sys, *on_path, classify_path_copy(sys, *on_path)));
  }

  // In optional<Version> ordering an absent version is below any version, so a versioned candidate
  // outranks an unversioned one.
  const auto rank = [](const Installation& i) { return i.version ? parse_version(*i.version) : std::nullopt; };
  const Installation* active = nullptr;
  for (const auto& c : candidates) {
    // The comparison is strict, so on equal versions the first candidate, the managed copy, stays
    // active.
    if (active == nullptr || rank(c) > rank(*active)) active = &c;
  }
  if (active) state.installed = *active;

  const auto shipped = state.bundled_version ? parse_version(*state.bundled_version) : std::nullopt;
  // With no shipped version, an installation is used as it is, or there is nothing to do.
  if (!shipped) {
    state.plan = state.installed ? InstallPlan::UseInstalled : InstallPlan::Nothing;
  } else if (!state.installed) {
    state.plan = InstallPlan::InstallBundled;
  } else {
    const auto have = rank(*state.installed);
    // An unknown installed version is kept as well. Versions compare as numbers: installed 1.2.9
    // against shipped 1.2.10 is older, even though "1.2.9" sorts after "1.2.10" as text.
    if (!have || *have >= *shipped) {
      state.plan = InstallPlan::UseInstalled;
    } else {
      // An older Homebrew copy is reported rather than replaced; any other older copy gets the
      // shipped one.
      state.plan = state.installed->source == InstallSource::Brew ? InstallPlan::BrewOutdated
                                                                  : InstallPlan::InstallBundled;
    }
  }

  switch (state.plan) {
    // The managed path is named even when it does not exist yet, because installing will create
    // it.
    case InstallPlan::InstallBundled: state.active_corv = managed; break;
    case InstallPlan::UseInstalled:
    case InstallPlan::BrewOutdated:
      if (state.installed) state.active_corv = state.installed->corv;
      break;
    case InstallPlan::Nothing: break;
  }
  return state;
}

std::optional<std::string> cli_to_use(platform::System& sys) {
  const InstallState state = probe_install_state(sys);
  // Before the install has run, the managed copy may be missing, so the older installed tool is
  // used as a fallback.
  if (state.plan == InstallPlan::InstallBundled) {
    const std::string managed = join(state.install_dir, exe("corv"));
    if (sys.fs.is_regular_file(managed)) return managed;
    if (state.installed) return state.installed->corv;
    return std::nullopt;
  }
  return state.active_corv;
}

DaemonLocation find_daemon(platform::System& sys) {
  const InstallState state = probe_install_state(sys);
  DaemonLocation loc;
  // The daemon belonging to the chosen installation comes first, then any vaned on PATH.
  if (state.installed && state.installed->vaned) {
    loc.vaned = state.installed->vaned;
  } else {
    loc.vaned = find_on_path(sys, "vaned");
  }
  // cli_to_use probes the install state a second time.
  loc.corv = cli_to_use(sys);
  // True only when the chosen installation is Homebrew's.
  loc.brew = state.installed && state.installed->source == InstallSource::Brew;
  return loc;
}

std::optional<std::string> bundled_binary(std::string_view name) { return bundled_binary(platform::real_system(), name); }
std::string default_install_dir() { return default_install_dir(platform::real_system()); }
std::optional<std::string> find_on_path(std::string_view name) { return find_on_path(platform::real_system(), name); }
InstallState probe_install_state() { return probe_install_state(platform::real_system()); }
std::optional<std::string> cli_to_use() { return cli_to_use(platform::real_system()); }
DaemonLocation find_daemon() { return find_daemon(platform::real_system()); }

}  // namespace corvane::daemon
