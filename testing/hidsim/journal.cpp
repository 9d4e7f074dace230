// The simulator's bookkeeping: injected faults, the call journal and strict-mode violations.
#include <algorithm>
#include <cinttypes>
#include <functional>
#include <thread>

#include "testing/hidsim/simulator.h"

namespace hidsim {

// Gives the names written into journal lines. "?" is returned only for a value outside the enum.
const char* FnName(Fn fn) {
  switch (fn) {
    case Fn::kEnumerate: return "enumerate";
    case Fn::kOpen: return "open";
    case Fn::kClose: return "close";
    case Fn::kGetFeature: return "get_feature";
    case Fn::kSetFeature: return "set_feature";
    case Fn::kRead: return "read";
    case Fn::kWrite: return "write";
    case Fn::kOther: return "other";
  }
  return "?";
}

std::string FormatRecord(const CallRecord& record) {
  char head[160];
  // The thread id is hashed and masked to its low 24 bits to keep lines short. snprintf truncates
  // a head longer than 160 bytes rather than overflowing.
  std::snprintf(head, sizeof(head), "%.6f thread %zx %s handle %" PRIu64, record.time,
                std::hash<std::thread::id>()(record.thread) & 0xFFFFFF, record.function,
                record.handle);
  std::string line = head;
  // Optional fields are appended only when set. A negative report_id means the call had no report
  // id.
  if (!record.path.empty()) line += " " + record.path;
  if (record.report_id >= 0) line += " id " + std::to_string(record.report_id);
  if (!record.detail.empty()) line += " " + record.detail;
  line += " result " + std::to_string(record.result);
  if (!record.bytes.empty()) {
    line += " bytes";
    for (uint8_t byte : record.bytes) {
      char hex[4];
      std::snprintf(hex, sizeof(hex), " %02x", byte);
      line += hex;
    }
  }
  return line;
}

namespace detail {

// A fault with times 0 is never stored. skip and times are copied into counters that the
// ActiveFault uses up.
void Simulator::InjectFault(const Fault& fault) {
  if (fault.times == 0) return;
  faults_.push_back({fault, fault.skip, fault.times});
}

// Walks the faults in insertion order. A fault matches on the same fn, on an empty or equal path,
// and on kAnyReport or an equal report id. Each match first uses up its skip count. The delays of
// every match add up, but only the first matching fail or shorten decides the outcome; later ones
// are passed over without spending a use. Example: two fail faults on read, each with times 1. The
// first read spends only the first fault, and the second fault serves the next read.
FaultOutcome Simulator::TakeFaults(Fn fn, const std::string& path, int report_id) {
  FaultOutcome outcome;
  bool decided = false;
  for (ActiveFault& active : faults_) {
    const Fault& fault = active.fault;
    if (fault.fn != fn) continue;
    if (!fault.path.empty() && fault.path != path) continue;
    if (fault.report_id != kAnyReport && fault.report_id != report_id) continue;
    if (active.skip > 0) {
      --active.skip;
      continue;
    }
    if (fault.action == Fault::Action::kDelay) {
      outcome.delay_seconds += fault.delay_seconds;
    } else if (decided) {
      continue;
    } else if (fault.action == Fault::Action::kFail) {
      outcome.fail = true;
      decided = true;
    } else {
      outcome.shorten = true;
      outcome.short_length = fault.short_length;
      decided = true;
    }
    // left is lowered only while it is above zero, and only a fault that reaches zero is removed
    // below.
    if (active.left > 0) --active.left;
  }
  // Exhausted faults are removed after the walk, because erasing inside the range-for would
  // invalidate its iterators.
  faults_.erase(std::remove_if(faults_.begin(), faults_.end(),
                               [](const ActiveFault& active) { return active.left == 0; }),
                faults_.end());
  return outcome;
}

void Simulator::Record(CallRecord record) {
  // The time and the thread are stamped here, overwriting whatever the caller filled in.
  record.time = Now();
  record.thread = std::this_thread::get_id();
  if (journal_file_ != nullptr) {
    std::fprintf(journal_file_, "%s\n", FormatRecord(record).c_str());
    // Each line is flushed at once, so the file is complete up to the last call even if the
    // process dies.
    std::fflush(journal_file_);
  }
  // A limit of 0 keeps nothing in memory, though the file still gets every record.
  if (journal_limit_ > 0) {
    while (journal_.size() >= journal_limit_) journal_.pop_front();
    journal_.push_back(std::move(record));
  }
  NotifyChange();
}

void Simulator::SetJournalLimit(size_t records) {
  // Lowering the limit drops the oldest records at once, not at the next Record.
  journal_limit_ = records;
  while (journal_.size() > journal_limit_) journal_.pop_front();
}

void Simulator::SetJournalFile(const std::string& path) {
  // Any previous file is closed first. An empty path just stops the file journal.
  if (journal_file_ != nullptr) std::fclose(journal_file_);
  journal_file_ = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
  if (!path.empty() && journal_file_ == nullptr) {
    std::fprintf(stderr, "hidsim: cannot write the journal file %s\n", path.c_str());
  }
}

void Simulator::Violation(const std::string& text) {
  // Violations are dropped entirely unless strict mode is on. Nothing is printed, written or kept.
  if (!strict_) return;
  std::fprintf(stderr, "hidsim: strict: %s\n", text.c_str());
  if (journal_file_ != nullptr) {
    std::fprintf(journal_file_, "VIOLATION %s\n", text.c_str());
    std::fflush(journal_file_);
  }
  violations_.push_back(text);
  NotifyChange();
}

std::vector<std::string> Simulator::TakeViolations() {
  std::vector<std::string> taken;
  // Swapping hands the list over and leaves the stored one empty, so each violation is taken once.
  taken.swap(violations_);
  return taken;
}

std::vector<std::string> Simulator::LeakReport() const {
  std::vector<std::string> lines;
  std::vector<const hid_device_*> open;
  for (const auto& [pointer, handle] : handles_) {
    if (handle->open) open.push_back(handle.get());
  }
  // handles_ is keyed by pointer. Sorting by handle number makes the report's order the same from
  // run to run.
  std::sort(open.begin(), open.end(),
            [](const hid_device_* a, const hid_device_* b) { return a->number < b->number; });
  for (const hid_device_* handle : open) {
    lines.push_back(Describe(handle) + " left open (" + handle->opened_by + ")");
  }
  // Enumerations not freed are reported as a count, not one line each.
  if (!enumerations_.empty()) {
    lines.push_back(std::to_string(enumerations_.size()) + " enumeration list(s) not freed");
  }
  return lines;
}

}  // namespace detail
}  // namespace hidsim
