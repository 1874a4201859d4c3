#include "update/download_queue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/log.h"
#include "base/options.h"
#include "base/result_codes.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "update/download.h"
#include "update/download_share.h"
#include "update/stop.h"
#include "update/transfer.h"

namespace {
// What the threads of one DownloadAll share. Held by a shared pointer, so that a thread that
// has said it is done may still let go of it after DownloadAll returned.
struct Queue {
  const std::vector<const ManifestEntry*>* downloads = nullptr;
  const std::vector<PatchRoute>* routes = nullptr;
  DownloadShare share;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::mutex lock;
  std::condition_variable finished;
  int running = 0;  // threads still taking entries, the caller's own included
};

// Takes entry after entry until the list is done, one of them failed or a stop came.
void TakeEntries(Queue& q) {
  for (;;) {
    const size_t i = q.next.fetch_add(1);
    if (i >= q.downloads->size() || StopNow(&q.share.halt) != StopReason::None) break;
    const PatchRoute* route = q.routes && i < q.routes->size() ? &(*q.routes)[i] : nullptr;
    if (DownloadFile(*(*q.downloads)[i], q.share, route) != 0) break;
    q.done.fetch_add(1);
  }
  std::lock_guard<std::mutex> hold(q.lock);
  --q.running;
  q.finished.notify_all();
}
}  // namespace

int DownloadAll(const std::vector<const ManifestEntry*>& downloads, int connections,
                const std::vector<PatchRoute>* routes) {
  uint64_t connections_before = 0;
  ConnectionsOpened(connections_before);
  auto q = std::make_shared<Queue>();
  q->downloads = &downloads;
  q->routes = routes;
  const int wanted = static_cast<int>(std::min<size_t>(std::clamp(connections, 1, MaxConnections),
                                                       std::max<size_t>(downloads.size(), 1)));
  q->share.memory.limit = std::min(q->share.memory.limit, wanted);
  q->running = 1;
  int started = 1;  // a quick thread may be done before the count is logged
  for (; started < wanted; ++started) {
    {
      std::lock_guard<std::mutex> hold(q->lock);
      ++q->running;
    }
    if (!StartThread([q] { TakeEntries(*q); })) {
      Log(L"descarcare: firul %d nu a pornit (eroare %lu)", started + 1, LastError());
      std::lock_guard<std::mutex> hold(q->lock);
      --q->running;
      break;
    }
  }
  Log(L"descarcare: %d conexiuni", started);
  TakeEntries(*q);
  std::unique_lock<std::mutex> hold(q->lock);
  q->finished.wait(hold, [&] { return q->running == 0; });
  hold.unlock();
  LogConnectionsSince("descarcare", connections_before);
  // Every download has returned: nothing can publish a status after the failure's report.
  return ReportFailure(q->share, q->done.load() == downloads.size() ? 0 : ErrStopped);
}
