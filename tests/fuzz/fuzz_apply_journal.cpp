// libFuzzer target: the apply journal's line reader and the planning of its deletions, on arbitrary
// bytes. Both are file-local to the apply, and reaching them through RunJournal would cost a game
// folder on disk per input, so the apply's source is compiled into this target to call them
// directly. Besides crashes and sanitizer reports, it stops when:
//  - a step that will run names an invalid path or hash (a path that could leave the game folder),
//  - a deletion that stands in a fetched path's way is not run first, or one that does not is,
//    or its emptied folders are removed up to the wrong depth,
//  - a journal written by JournalText does not read back as the steps it was written from.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "update/apply.cpp"

namespace {
void Require(bool condition) {
  if (!condition) std::abort();
}

size_t Slashes(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += c == '/';
  return n;
}

// The deletion rule, worked out the long way: a deletion runs first when a fetched path lies below
// it, or when it lies below a fetched path; in the second case the emptied folders are removed up
// to the shallowest fetched path above it.
void CheckDeletionPlan(const std::vector<Step>& steps) {
  std::set<std::string> targets;
  for (const Step& step : steps) {
    if (step.kind == StepKind::Move || step.kind == StepKind::Copy) targets.insert(ToLowerAscii(step.fields.back()));
  }
  for (const Step& step : steps) {
    if (step.kind != StepKind::Remove) {
      Require(!step.early && step.freed_depth == 0);
      continue;
    }
    const std::string removed = ToLowerAscii(step.fields[1]);
    bool below_removed = false;
    size_t freed_depth = 0;
    for (const std::string& target : targets) {
      if (target.size() > removed.size() && target.compare(0, removed.size(), removed) == 0 &&
          target[removed.size()] == '/') {
        below_removed = true;
      }
      if (removed.size() > target.size() && removed.compare(0, target.size(), target) == 0 &&
          removed[target.size()] == '/') {
        const size_t depth = Slashes(target) + 1;
        if (freed_depth == 0 || depth < freed_depth) freed_depth = depth;
      }
    }
    Require(step.early == (below_removed || freed_depth > 0));
    Require(step.freed_depth == freed_depth);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view journal(reinterpret_cast<const char*>(data), size);
  // As RunJournal reads it.
  const std::vector<std::string> lines = SplitText(journal, '\n', false);
  std::vector<Step> steps;
  steps.reserve(lines.size());
  for (const std::string& line : lines) steps.push_back(ParseStep(line));
  MarkDeletionsThatFreePlaces(steps);

  std::vector<ManifestEntry> fetched;
  std::vector<std::string> removed;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    Require(!lines[i].empty() && lines[i].find('\n') == std::string::npos);
    Require(step.line == &lines[i]);
    switch (step.kind) {
      case StepKind::Move:
        Require(step.fields.size() == 3 && step.fields[0] == "M");
        Require(IsSha256Text(step.fields[1]) && IsValidManifestPath(step.fields[2]));
        fetched.push_back({step.fields[2], step.fields[1], std::string(), 0, 0});
        break;
      case StepKind::Copy:
        Require(step.fields.size() == 3 && step.fields[0] == "C");
        Require(IsValidManifestPath(step.fields[1]) && IsValidManifestPath(step.fields[2]));
        break;
      case StepKind::Remove:
        Require(step.fields.size() == 2 && step.fields[0] == "S" && IsValidManifestPath(step.fields[1]));
        removed.push_back(step.fields[1]);
        break;
      case StepKind::Ignored:
        break;
    }
  }
  CheckDeletionPlan(steps);

  // What the journal's writer makes of the same moves and deletions reads back step for step: the
  // first entry of each content as a move, every later one as a copy from that first path.
  std::vector<const ManifestEntry*> fetch;
  for (const ManifestEntry& entry : fetched) fetch.push_back(&entry);
  const std::string written = JournalText(fetch, removed);
  Require(written.empty() || written.back() == '\n');
  const std::vector<std::string> again = SplitText(written, '\n', false);
  Require(again.size() == fetch.size() + removed.size());
  std::map<std::string, std::string> first_path;
  for (size_t i = 0; i < again.size(); ++i) {
    const Step step = ParseStep(again[i]);
    if (i < fetch.size()) {
      const ManifestEntry& entry = *fetch[i];
      const auto [first, inserted] = first_path.emplace(entry.sha256, entry.path);
      if (inserted) {
        Require(step.kind == StepKind::Move && step.fields[1] == entry.sha256);
      } else {
        Require(step.kind == StepKind::Copy && step.fields[1] == first->second);
      }
      Require(step.fields[2] == entry.path);
    } else {
      Require(step.kind == StepKind::Remove && step.fields[1] == removed[i - fetch.size()]);
    }
  }
  return 0;
}
