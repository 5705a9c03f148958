#include "platform/replace_file.h"

#include <cerrno>
#include <cstdint>
#include <random>
#include <utility>

#include "platform/paths.h"

namespace corvane::platform {

std::expected<void, OsError> replace_file(FileSystem& fs, Clock& clock, const std::string& temporary,
                                          const std::string& target,
                                          const std::function<std::string(int attempt)>& aside_name,
                                          ReplacePolicy policy) {
  OsError last{};
  for (int attempt = 0; attempt < policy.attempts; ++attempt) {
    if (attempt > 0) clock.sleep_for(policy.pause);
    auto moved = fs.rename(temporary, target);
    if (moved) return {};
    if (!moved.error().retryable()) return std::unexpected(moved.error());
    last = moved.error();
    if (!fs.stat(target)) continue;

    const std::string aside = aside_name(attempt);
    if (!fs.rename(target, aside)) continue;
    auto second = fs.rename(temporary, target);
    if (second) {
      (void)fs.remove(aside);  // fails while a program still runs from it
      return {};
    }
    (void)fs.rename(aside, target);
    if (!second.error().retryable()) return std::unexpected(second.error());
    last = second.error();
  }
  return std::unexpected(last);
}

std::string fresh_suffix() {
  static thread_local std::mt19937_64 rng(std::random_device{}());
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(8, ' ');
  for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
  return s;
}

std::string ReplaceFailure::text(const std::string& target) const {
  switch (step) {
    case ReplaceStep::Write: return "write " + temporary + ": " + error.text();
    case ReplaceStep::Check: return "rename into " + target + ": the file changed meanwhile";
    case ReplaceStep::Rename: return "rename into " + target + ": " + error.text();
    case ReplaceStep::Flush: return "flush " + folder + ": " + error.text();
    case ReplaceStep::Backup: return "back up " + target + ": " + error.text();
    case ReplaceStep::PutBack:
      return "rename into " + target + ": another program saved the file meanwhile and it could not be put back (" +
             error.text() + "); it is in " + temporary;
  }
  return error.text();
}

std::string folder_of(const std::string& path) {
  const std::string parent = parent_path(kNativeStyle, path).value_or("/");
  return parent.empty() ? "." : parent;
}

namespace {

struct WriteFailure {
  std::string temporary;
  OsError error;
};

// Writes `bytes` to a new file beside `target` under a fresh name and answers
// that name; on failure nothing is left.
std::expected<std::string, WriteFailure> write_beside(FileSystem& fs, const std::string& target,
                                                      const std::string& bytes, std::optional<unsigned> mode) {
  for (int attempt = 0;; ++attempt) {
    std::string temporary = target + "." + fresh_suffix() + ".tmp";
    auto written = fs.create_file_synced(temporary, bytes, mode);
    if (written) return temporary;
    // Someone else's file stands at that name: leave it alone and pick another.
    if (written.error().at_create && written.error().error.code == EEXIST && attempt < 16) continue;
    if (!written.error().at_create) (void)fs.remove(temporary);
    return std::unexpected(WriteFailure{std::move(temporary), written.error().error});
  }
}

// The file system has no swap or no rename that refuses to replace.
bool unsupported(const OsError& e) { return e.code == EINVAL || e.code == ENOSYS || e.code == EOPNOTSUPP; }

using FileId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

std::optional<FileId> id_of(FileSystem& fs, const std::string& path) {
  const auto info = fs.stat(path);
  if (!info) return std::nullopt;
  return FileId{info->device, info->inode};
}

// The target is still the file that was read: the same file, owner, mode,
// times and bytes; or still none.
bool still_expected(FileSystem& fs, const std::string& target, const std::optional<RegularFile>& expected) {
  if (!expected) return !fs.stat(target);
  const auto now = fs.read_regular_file(target, expected->bytes.size() + 1);
  if (!now || now->device != expected->device || now->inode != expected->inode || now->owner != expected->owner ||
      now->mode != expected->mode || now->mtime_ns != expected->mtime_ns || now->ctime_ns != expected->ctime_ns ||
      now->bytes != expected->bytes)
    return false;
  // Once more after the read: a write while it ran moved the times.
  const auto info = fs.stat(target);
  return info && info->device == expected->device && info->inode == expected->inode &&
         info->size == expected->bytes.size() && info->mtime_ns == expected->mtime_ns &&
         info->ctime_ns == expected->ctime_ns;
}

// The file the swap took out is the one that was read, unwritten since (the
// swap itself moved its change time).
bool taken_out_untouched(FileSystem& fs, const std::string& name, const RegularFile& expected) {
  const auto now = fs.read_regular_file(name, expected.bytes.size() + 1);
  return now && now->device == expected.device && now->inode == expected.inode &&
         now->mtime_ns == expected.mtime_ns && now->bytes == expected.bytes;
}

// `aside` holds a file another program saved, or is writing, while ours took
// the target's place: it goes back there. When a still newer file has taken
// our place meanwhile (or removed it), that one stays and the older one is
// removed, as that program's own save would have replaced it. A save that
// lands in the short time of a swap back is swapped in again.
std::expected<void, OsError> put_back(FileSystem& fs, const std::string& target, const std::string& aside,
                                      FileId ours) {
  FileId leaving = ours;  // the file at the target that has to make way
  for (int round = 0; round < 8; ++round) {
    const auto at_target = id_of(fs, target);
    if (!at_target || *at_target != leaving) {
      (void)fs.remove(aside);
      return {};
    }
    const auto coming = id_of(fs, aside);
    if (!coming) return std::unexpected(OsError::from_errno(ENOENT));
    if (auto swapped = fs.exchange(aside, target); !swapped) {
      if (swapped.error().not_found()) continue;
      return std::unexpected(swapped.error());
    }
    if (id_of(fs, aside) == leaving) {
      (void)fs.remove(aside);
      return {};
    }
    // What the swap took out was newer than the file it put back.
    leaving = *coming;
  }
  return std::unexpected(OsError::from_errno(EBUSY));
}

}  // namespace

std::expected<void, ReplaceFailure> replace_beside(FileSystem& fs, const std::string& target,
                                                   const std::string& bytes, std::optional<unsigned> mode) {
  const std::string folder = folder_of(target);
  const auto failure = [&](ReplaceStep step, const std::string& temporary, OsError error = {}) {
    return std::unexpected(ReplaceFailure{step, temporary, folder, std::move(error)});
  };
  auto written = write_beside(fs, target, bytes, mode);
  if (!written) return failure(ReplaceStep::Write, written.error().temporary, written.error().error);
  const std::string& temporary = *written;
  if (auto r = fs.rename(temporary, target); !r) {
    (void)fs.remove(temporary);
    return failure(ReplaceStep::Rename, temporary, r.error());
  }
  if (auto r = fs.sync_dir(folder); !r) return failure(ReplaceStep::Flush, temporary, r.error());
  return {};
}

namespace {

// A backup made for a replacement: put in place before it, and taken back
// when it does not happen. The backup it replaces waits under the new file's
// name until then. Where the file system cannot swap names, nothing could be
// taken back, so the backup waits under its new name until just before the
// rename instead.
class Backup {
 public:
  Backup(FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;

  const std::string& copy() const { return copy_; }

  std::expected<void, OsError> prepare(const std::string& bytes, std::optional<unsigned> mode) {
    auto written = write_beside(fs_, path_, bytes, mode);
    if (!written) {
      copy_ = written.error().temporary;
      return std::unexpected(written.error().error);
    }
    copy_ = *written;
    auto placed = fs_.exchange(copy_, path_);
    if (placed) {
      state_ = State::Swapped;  // the previous backup is now under copy_
    } else if (placed.error().not_found()) {
      placed = fs_.rename_new(copy_, path_);
      if (placed) state_ = State::Placed;
    }
    if (!placed && (unsupported(placed.error()) || placed.error().code == EEXIST)) {
      state_ = State::Waiting;
      return {};
    }
    if (!placed) {
      (void)fs_.remove(copy_);
      return std::unexpected(placed.error());
    }
    if (auto r = flush(); !r) {
      (void)keep();
      return r;
    }
    return {};
  }

  // A backup that waited goes in place; its folder is flushed by keep().
  std::expected<void, OsError> place() {
    if (state_ != State::Waiting) return {};
    if (auto r = fs_.rename(copy_, path_); !r) {
      undo();
      return r;
    }
    state_ = State::Renamed;
    return {};
  }

  // The replacement happened, or failed after the backup was made: the backup stays.
  std::expected<void, OsError> keep() {
    if (state_ == State::Swapped) (void)fs_.remove(copy_);
    if (auto placed = place(); !placed) return placed;
    const bool unflushed = state_ == State::Renamed;
    state_ = State::Kept;
    if (unflushed) return flush();
    return {};
  }

  // Nothing was replaced: the backup is as it was.
  void undo() {
    if (state_ == State::Placed || state_ == State::Waiting) (void)fs_.remove(state_ == State::Placed ? path_ : copy_);
    if (state_ == State::Swapped && fs_.exchange(copy_, path_)) (void)fs_.remove(copy_);
    state_ = State::Kept;
  }

 private:
  // Kept: nothing left to do. Waiting: under its new name. Renamed: put in
  // place after waiting, not flushed yet. Placed: in place where there was no
  // backup. Swapped: in place, the previous one under the new name.
  enum class State { Kept, Waiting, Renamed, Placed, Swapped };

  std::expected<void, OsError> flush() { return fs_.sync_dir(folder_of(path_)); }

  FileSystem& fs_;
  std::string path_;
  std::string copy_;
  State state_ = State::Kept;
};

}  // namespace

std::expected<void, ReplaceFailure> replace_unchanged(FileSystem& fs, const std::string& target,
                                                      const std::string& bytes, std::optional<unsigned> mode,
                                                      const std::optional<RegularFile>& expected,
                                                      const std::optional<std::string>& backup_path) {
  const std::string folder = folder_of(target);
  const auto failure = [&](ReplaceStep step, const std::string& temporary, OsError error = {}) {
    return std::unexpected(ReplaceFailure{step, temporary, folder, std::move(error)});
  };

  std::optional<Backup> backup;
  if (backup_path && expected) {
    backup.emplace(fs, *backup_path);
    if (auto made = backup->prepare(expected->bytes, mode); !made)
      return failure(ReplaceStep::Backup, backup->copy(), made.error());
  }
  const auto keep_backup = [&]() -> std::expected<void, OsError> {
    if (backup) return backup->keep();
    return {};
  };
  const auto undo_backup = [&] {
    if (backup) backup->undo();
  };

  auto written = write_beside(fs, target, bytes, mode);
  if (!written) {
    (void)keep_backup();
    return failure(ReplaceStep::Write, written.error().temporary, written.error().error);
  }
  const std::string& temporary = *written;
  const auto ours = id_of(fs, temporary);
  const auto give_up = [&](ReplaceStep step, OsError error = {}) {
    (void)fs.remove(temporary);
    if (step == ReplaceStep::Check) undo_backup();
    else (void)keep_backup();
    return failure(step, temporary, std::move(error));
  };
  if (!ours) return give_up(ReplaceStep::Write, OsError::from_errno(ENOENT));

  // From the last look at the target to the swap, nothing else happens (but
  // for a backup that could not be put in place before).
  if (!still_expected(fs, target, expected)) return give_up(ReplaceStep::Check);
  if (backup) {
    if (auto placed = backup->place(); !placed) {
      (void)fs.remove(temporary);
      return failure(ReplaceStep::Backup, backup->copy(), placed.error());
    }
  }
  if (expected) {
    if (auto swapped = fs.exchange(temporary, target); !swapped) {
      if (swapped.error().not_found()) return give_up(ReplaceStep::Check);
      if (!unsupported(swapped.error())) return give_up(ReplaceStep::Rename, swapped.error());
      if (auto r = fs.rename(temporary, target); !r) return give_up(ReplaceStep::Rename, r.error());
    } else if (!taken_out_untouched(fs, temporary, *expected)) {
      // `temporary` names the file taken out: another program's save.
      auto back = put_back(fs, target, temporary, *ours);
      undo_backup();
      if (!back) return failure(ReplaceStep::PutBack, temporary, back.error());
      return failure(ReplaceStep::Check, temporary);
    } else {
      (void)fs.remove(temporary);  // the old file, kept in the backup
    }
  } else {
    auto placed = fs.rename_new(temporary, target);
    if (!placed && unsupported(placed.error())) placed = fs.rename(temporary, target);
    if (!placed) return give_up(placed.error().code == EEXIST ? ReplaceStep::Check : ReplaceStep::Rename, placed.error());
  }
  if (auto kept = keep_backup(); !kept) return failure(ReplaceStep::Backup, backup->copy(), kept.error());
  if (auto r = fs.sync_dir(folder); !r) return failure(ReplaceStep::Flush, temporary, r.error());
  return {};
}

}  // namespace corvane::platform
