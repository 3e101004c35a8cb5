/*
 * Supplies a page port that discards each record it is handed, including those of the inherited
 * audio, engine and updater outlets, so senders can call through the pointer before a notifier is
 * wired.
 */
#include "core/page_port.h"

namespace parlivo {
namespace {

class QuietPagePort final : public PagePort {
 public:
  void capture_level(const audio::CaptureLevel&) override {}
  void download_progress(const engine::DownloadProgress&) override {}
  void update_checked(const updater::UpdateStatus&) override {}
  void update_flow_step(const updater::UpdateFlowStep&) override {}
  void preview_chunk(const PreviewChunk&) override {}
  void key_probed(const ProbedKey&) override {}
};

}  // namespace

std::shared_ptr<PagePort> quiet_page_port() { return std::make_shared<QuietPagePort>(); }

}  // namespace parlivo
