#include "platform/x11_display.h"

#include <atomic>
#include <utility>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace parlivo::platform {

struct PrivateDisplay::Faults {
  std::atomic<bool> lost{false};
  std::atomic<int> first_error{0};
};

namespace {

// Xlib's handlers are process-wide: ours answer for the private connections and hand every
// other display (GDK's) to the handler that was there before.
// Never destroyed: a connection closed during the process's exit still finds it.
std::mutex registry_mutex;
std::unordered_map<Display*, PrivateDisplay::Faults*>& registry() {
  static auto* displays = new std::unordered_map<Display*, PrivateDisplay::Faults*>();
  return *displays;
}
XErrorHandler previous_error_handler = nullptr;
XIOErrorHandler previous_io_handler = nullptr;

PrivateDisplay::Faults* faults_of(Display* display) {
  std::scoped_lock lock(registry_mutex);
  auto found = registry().find(display);
  return found == registry().end() ? nullptr : found->second;
}

int on_protocol_error(Display* display, XErrorEvent* error) {
  if (auto* faults = faults_of(display)) {
    int none = 0;
    faults->first_error.compare_exchange_strong(none, error->error_code);
    return 0;
  }
  XErrorHandler previous;
  {
    std::scoped_lock lock(registry_mutex);
    previous = previous_error_handler;
  }
  return previous ? previous(display, error) : 0;
}

int on_io_error(Display* display) {
  // Returning lets Xlib go on to the connection's own exit handler below.
  if (faults_of(display)) return 0;
  XIOErrorHandler previous;
  {
    std::scoped_lock lock(registry_mutex);
    previous = previous_io_handler;
  }
  return previous ? previous(display) : 0;
}

void on_connection_lost(Display*, void* data) { static_cast<PrivateDisplay::Faults*>(data)->lost = true; }

// Installed at every open, since a toolkit initialised later may have replaced ours.
void install_handlers() {
  std::scoped_lock lock(registry_mutex);
  if (XErrorHandler old = XSetErrorHandler(on_protocol_error); old != on_protocol_error) previous_error_handler = old;
  if (XIOErrorHandler old = XSetIOErrorHandler(on_io_error); old != on_io_error) previous_io_handler = old;
}

}  // namespace

std::expected<PrivateDisplay, std::string> PrivateDisplay::open() {
  install_handlers();
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const char* name = std::getenv("DISPLAY");
    return std::unexpected(std::string("não foi possível abrir a tela X (DISPLAY=") + (name ? name : "") + ")");
  }
  return PrivateDisplay(display);
}

PrivateDisplay::PrivateDisplay(Display* display) : display_(display), faults_(std::make_unique<Faults>()) {
  {
    std::scoped_lock lock(registry_mutex);
    registry()[display_] = faults_.get();
  }
  XSetIOErrorExitHandler(display_, on_connection_lost, faults_.get());
}

PrivateDisplay::PrivateDisplay(PrivateDisplay&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)), faults_(std::move(other.faults_)) {}

PrivateDisplay& PrivateDisplay::operator=(PrivateDisplay&& other) noexcept {
  if (this != &other) {
    PrivateDisplay old(std::move(*this));
    display_ = std::exchange(other.display_, nullptr);
    faults_ = std::move(other.faults_);
  }
  return *this;
}

PrivateDisplay::~PrivateDisplay() {
  if (!display_) return;
  XCloseDisplay(display_);
  // Another thread may already have been given the same address for a new connection.
  std::scoped_lock lock(registry_mutex);
  if (auto found = registry().find(display_); found != registry().end() && found->second == faults_.get())
    registry().erase(found);
}

Display* PrivateDisplay::get() const { return display_; }

bool PrivateDisplay::lost() const { return faults_->lost; }

int PrivateDisplay::take_error() { return faults_->first_error.exchange(0); }

}  // namespace parlivo::platform
