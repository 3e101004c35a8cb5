// The audio-input library over miniaudio: PulseAudio first, ALSA when no sound server answers.
// One miniaudio context per session; every stream keeps its session's context alive. Sessions
// are opened on several threads (the audio worker, the permission check), but a context's set-up
// and tear-down run one at a time.

#define MINIAUDIO_IMPLEMENTATION
#define MA_NO_DECODING
#define MA_NO_ENCODING
#define MA_NO_GENERATION
#define MA_NO_ENGINE
#define MA_NO_NODE_GRAPH
#define MA_NO_RESOURCE_MANAGER
#define MA_ENABLE_ONLY_SPECIFIC_BACKENDS
#define MA_ENABLE_PULSEAUDIO
#define MA_ENABLE_ALSA
#include <miniaudio.h>

#include "audio/capture_callbacks.h"
#include "audio/input_library.h"
#include "base/log.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <format>
#include <mutex>
#include <optional>
#include <span>

// ALSA reports every device it probes and cannot open on stderr; the outcome reaches us anyway.
extern "C" void parlivo_silent_alsa_error(const char*, int, const char*, int, const char*, ...) {}

namespace parlivo::audio {
namespace {

constexpr auto DEVICE_GONE = "the device associated with the stream is no longer available";
constexpr auto BACKEND_ERROR = "A backend-specific error has occurred: {}";

// PulseAudio's error codes (pulse/def.h): the server kills a stream whose source is removed, and
// a stream that ended with no error code set says nothing more than that it is gone.
constexpr int PA_OK = 0;
constexpr int PA_ERR_NOENTITY = 5;
constexpr int PA_ERR_KILLED = 12;

// The library's default period stays (it sets how often a delivery comes), but by default the
// stream's buffer holds only three of them, 30 ms: on a busy machine a capture thread that waited
// longer lost that much of the speech. A second of them rides out such a wait.
constexpr ma_uint32 CAPTURE_PERIODS_KEPT = 100;

// While nothing records, the warm stream's samples are dropped on arrival, and a delivery every
// period would wake the capture thread dozens of times a second for nothing: PulseAudio is then
// asked for one delivery every IDLE_PERIOD, and the stream's loop takes what the server sent only
// once each IDLE_PERIOD, as a source that posts in short blocks whatever its clients ask (the
// monitor of an output that plays) still sends every few milliseconds. A recording goes back to
// the library's period and to waking at each delivery at its start (the samples that came in
// meanwhile arrive at once, so none of the recording is lost, and those that came before it are
// left out, as they would have been on arrival) and level events keep their pace.
constexpr ma_uint32 IDLE_PERIOD_MS = 100;

// The first members of PulseAudio's main loop interface (pa_mainloop_api of
// <pulse/mainloop-api.h>, whose layout is part of the library's ABI): what adds a file to a
// stream's loop, so another thread can wake the loop with work of ours.
struct PulseLoopApi {
  void* userdata;
  void* (*io_new)(PulseLoopApi* api, int fd, int events, void (*callback)(PulseLoopApi*, void*, int, int, void*),
                  void* userdata);
  void (*io_enable)(void* event, int events);
  void (*io_free)(void* event);
};
constexpr int PULSE_IO_INPUT = 1;

// miniaudio: ma_context_init and ma_context_uninit must not run on two threads at once, as some
// back ends read and write process-wide state.
std::mutex context_init_mutex;

std::unique_lock<std::mutex> lock_context_init() {
  std::unique_lock lock(context_init_mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    log::audio().debug("audio: aguardando outra sessão de áudio");
    lock.lock();
  }
  return lock;
}

struct Session {
  ma_context context{};
  bool initialised = false;
  ~Session() {
    if (!initialised) return;
    auto lock = lock_context_init();
    ma_context_uninit(&context);
  }
};

CaptureFormat format_class(ma_format format) {
  switch (format) {
    case ma_format_f32: return CaptureFormat::F32;
    case ma_format_s16: return CaptureFormat::I16;
    case ma_format_s32: return CaptureFormat::I32;
    default: return CaptureFormat::Other;
  }
}

std::optional<ma_format> library_format(CaptureFormat format) {
  switch (format) {
    case CaptureFormat::F32: return ma_format_f32;
    case CaptureFormat::I16: return ma_format_s16;
    case CaptureFormat::I32: return ma_format_s32;
    case CaptureFormat::U16:
    case CaptureFormat::Other: break;
  }
  return std::nullopt;
}

std::optional<DefaultInputConfig> default_config_of(const ma_device_info& info) {
  if (info.nativeDataFormatCount == 0) return std::nullopt;
  const auto& first = info.nativeDataFormats[0];
  if (first.sampleRate == 0 || first.channels == 0) return std::nullopt;
  return DefaultInputConfig{first.sampleRate, static_cast<uint16_t>(first.channels)};
}

std::vector<SupportedRange> ranges_of(const ma_device_info& info) {
  std::vector<SupportedRange> ranges;
  for (ma_uint32 i = 0; i < info.nativeDataFormatCount; ++i) {
    const auto& native = info.nativeDataFormats[i];
    if (native.channels == 0) continue;  // "any channel count" says nothing about the default one
    const bool any_rate = native.sampleRate == 0;
    ranges.push_back({any_rate ? static_cast<uint32_t>(ma_standard_sample_rate_min) : native.sampleRate,
                      any_rate ? static_cast<uint32_t>(ma_standard_sample_rate_max) : native.sampleRate,
                      static_cast<uint16_t>(native.channels), format_class(native.format)});
  }
  return ranges;
}

bool is_monitor_source(ma_backend backend, const ma_device_info& info) {
  if (backend != ma_backend_pulseaudio) return false;
  const std::string_view id = info.id.pulse;
  return id.ends_with(".monitor") || std::string_view(info.name).starts_with("Monitor of ");
}

class MiniaudioStream final : public InputStream {
 public:
  MiniaudioStream(std::shared_ptr<Session> session, CaptureContext context, uint16_t channels)
      : session_(std::move(session)), context_(std::move(context)), channels_(channels) {}

  ~MiniaudioStream() override {
    if (!initialised_) return;
    // miniaudio reports our own stop like a lost device; this tells them apart.
    stopping_ = true;
    // Stopping wakes the capture thread; uninit alone waits for a delivery that a source that
    // died or went quiet never makes. An idle loop that sleeps between takes wakes on ours.
    wake_loop();
    if (ma_device_is_started(&device_)) ma_device_stop(&device_);
    if (wake_event_) loop_api()->io_free(wake_event_);
    ma_device_uninit(&device_);
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  std::expected<void, std::string> init(const ma_device_id& id, ma_format format, uint32_t rate) {
    ma_device_config config = ma_device_config_init(ma_device_type_capture);
    config.capture.pDeviceID = &id;
    config.capture.format = format;
    config.capture.channels = channels_;
    config.capture.shareMode = ma_share_mode_shared;
    config.periods = CAPTURE_PERIODS_KEPT;
    config.sampleRate = rate;
    config.dataCallback = &MiniaudioStream::on_data;
    config.notificationCallback = &MiniaudioStream::on_notification;
    config.pUserData = this;
    config.pulse.pStreamNameCapture = "Parlivo";
    if (ma_result result = ma_device_init(&session_->context, &config, &device_); result != MA_SUCCESS)
      return std::unexpected(ma_result_description(result));
    initialised_ = true;
    if (session_->context.backend == ma_backend_pulseaudio) {
      watch_pulse_stream();
      watch_recording_starts();
    }
    return {};
  }

  void recording_started() override {
    recording_since_ = std::chrono::steady_clock::now().time_since_epoch().count();
    wake_loop();
  }

  std::expected<void, std::string> play() override {
    if (ma_result result = ma_device_start(&device_); result != MA_SUCCESS) {
      if (result == MA_DEVICE_NOT_INITIALIZED || result == MA_NO_DEVICE) return std::unexpected(DEVICE_GONE);
      return std::unexpected(ma_result_description(result));
    }
    return {};
  }

  bool failed() const override {
    // A capture thread that left its loop without being asked leaves the device stopped.
    return failed_ || (started_ && !stopping_ && ma_device_get_state(&device_) == ma_device_state_stopped);
  }

 private:
  static void on_data(ma_device* device, void*, const void* input, ma_uint32 frames) {
    auto* self = static_cast<MiniaudioStream*>(device->pUserData);
    if (self->wake_fd_ >= 0) self->keep_pace();
    if (!input) return;
    if (!self->context_.recording->load()) self->frames_before_start_ = 0;
    else if (self->taken_until_) self->leave_out_before_start();
    self->frames_since_take_ += frames;
    if (self->frames_before_start_ > 0) {
      const ma_uint32 skipped = static_cast<ma_uint32>(std::min<uint64_t>(frames, self->frames_before_start_));
      self->frames_before_start_ -= skipped;
      frames -= skipped;
      input = static_cast<const std::byte*>(input) + static_cast<size_t>(skipped) * ma_get_bytes_per_frame(device->capture.format, device->capture.channels);
      if (frames == 0) return;
    }
    const size_t count = static_cast<size_t>(frames) * self->channels_;
    switch (device->capture.format) {
      case ma_format_f32:
        on_input_data<float>(self->context_, self->channels_, {static_cast<const float*>(input), count});
        break;
      case ma_format_s16:
        on_input_data<int16_t>(self->context_, self->channels_, {static_cast<const int16_t*>(input), count});
        break;
      case ma_format_s32:
        on_input_data<int32_t>(self->context_, self->channels_, {static_cast<const int32_t*>(input), count});
        break;
      default: break;
    }
  }

  static void on_notification(const ma_device_notification* notification) {
    auto* self = static_cast<MiniaudioStream*>(notification->pDevice->pUserData);
    if (notification->type == ma_device_notification_type_started) {
      self->started_ = true;
      self->failed_ = false;  // a suspended source that came back delivers again
    } else if (notification->type == ma_device_notification_type_stopped && !self->stopping_) {
      // An ALSA capture thread leaves its loop when reading fails, which an unplugged device does.
      self->report_failure(self->session_->context.backend == ma_backend_pulseaudio ? self->pulse_failure() : DEVICE_GONE);
    }
  }

  // miniaudio does not notice a PulseAudio stream that fails (the server went away): the capture
  // thread just waits. The stream's own state callback tells us. Set before the capture thread
  // first runs the stream's main loop, and run by it afterwards.
  void watch_pulse_stream() {
    using SetStateCallback = void (*)(ma_pa_stream*, ma_pa_stream_notify_cb_t, void*);
    auto* set_state_callback = reinterpret_cast<SetStateCallback>(dlsym(session_->context.pulse.pulseSO, "pa_stream_set_state_callback"));
    if (set_state_callback) set_state_callback(static_cast<ma_pa_stream*>(device_.pulse.pStreamCapture), &MiniaudioStream::on_pulse_state, this);
  }

  static void on_pulse_state(ma_pa_stream* stream, void* user_data) {
    auto* self = static_cast<MiniaudioStream*>(user_data);
    const auto get_state = reinterpret_cast<ma_pa_stream_get_state_proc>(self->session_->context.pulse.pa_stream_get_state);
    const ma_pa_stream_state_t state = get_state(stream);
    if ((state == MA_PA_STREAM_FAILED || state == MA_PA_STREAM_TERMINATED) && !self->stopping_)
      self->report_failure(self->pulse_failure());
  }

  // The context's last error: the lost device when the source went away, else the server's own
  // text (a server that went away says "Connection terminated").
  std::string pulse_failure() const {
    using ErrnoProc = int (*)(ma_pa_context*);
    using StrerrorProc = const char* (*)(int);
    void* library = session_->context.pulse.pulseSO;
    auto* error_of = reinterpret_cast<ErrnoProc>(dlsym(library, "pa_context_errno"));
    auto* describe = reinterpret_cast<StrerrorProc>(dlsym(library, "pa_strerror"));
    if (!error_of || !describe) return DEVICE_GONE;
    // Each device has a server connection of its own.
    const int code = error_of(static_cast<ma_pa_context*>(device_.pulse.pPulseContext));
    if (code == PA_OK || code == PA_ERR_KILLED || code == PA_ERR_NOENTITY) return DEVICE_GONE;
    const char* text = describe(code);
    return std::format(BACKEND_ERROR, text ? std::string(text) : std::to_string(code));
  }

  // An eventfd in the stream's PulseAudio loop, which recording_started writes to from the
  // worker's thread: the loop then runs on_recording_started on the capture thread, the only one
  // that may touch the stream. Set up, like watch_pulse_stream, before the loop first runs.
  void watch_recording_starts() {
    const auto get_api = reinterpret_cast<PulseLoopApi* (*)(void*)>(session_->context.pulse.pa_mainloop_get_api);
    PulseLoopApi* api = get_api ? get_api(device_.pulse.pMainLoop) : nullptr;
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!api || fd < 0) {
      if (fd >= 0) close(fd);
      return;  // the stream keeps the recording pace throughout
    }
    wake_event_ = api->io_new(api, fd, PULSE_IO_INPUT, &MiniaudioStream::on_recording_started, this);
    if (!wake_event_) {
      close(fd);
      return;
    }
    wake_fd_ = fd;
    using PollFunc = int (*)(pollfd*, unsigned long, int, void*);
    using SetPollFunc = void (*)(void*, PollFunc, void*);
    if (auto* set_poll = reinterpret_cast<SetPollFunc>(dlsym(session_->context.pulse.pulseSO, "pa_mainloop_set_poll_func")))
      set_poll(device_.pulse.pMainLoop, &MiniaudioStream::poll_loop, this);
  }

  void wake_loop() {
    if (wake_fd_ < 0) return;
    const uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0) log::audio().debug("audio: aviso não enviado ao stream");
  }

  // The loop waits here (set with the eventfd, before the loop first runs). While the stream runs
  // and nothing records, what is ready is taken without waiting, and once nothing is, the loop
  // sleeps an IDLE_PERIOD on the eventfd alone (the server's samples wait in the connection) before
  // it waits for the connection again.
  static int poll_loop(pollfd* fds, unsigned long count, int timeout, void* user_data) {
    auto* self = static_cast<MiniaudioStream*>(user_data);
    if (!self->started_ || self->stopping_ || self->context_.recording->load()) return poll(fds, count, timeout);
    const int ready = poll(fds, count, 0);
    if (ready != 0 || timeout == 0) return ready;
    // Only a source that delivered since the last take has samples waiting after the next one.
    if (self->frames_since_take_ > 0) self->taken_until_ = std::chrono::steady_clock::now();
    else self->taken_until_.reset();
    self->frames_since_take_ = 0;
    const int nap = timeout < 0 ? static_cast<int>(IDLE_PERIOD_MS) : std::min(timeout, static_cast<int>(IDLE_PERIOD_MS));
    pollfd wake{.fd = self->wake_fd_, .events = POLLIN, .revents = 0};
    poll(&wake, 1, nap);
    return poll(fds, count, timeout < 0 ? -1 : timeout - nap);
  }

  // The first delivery of a recording that began while samples that arrived since the last take
  // waited: those that came before its start (as many as the time between, less what was
  // delivered since) are not the recording's.
  void leave_out_before_start() {
    const std::chrono::steady_clock::time_point since{std::chrono::steady_clock::duration(recording_since_.load())};
    const double waited = std::min(std::chrono::duration<double>(since - *taken_until_).count(), IDLE_PERIOD_MS / 1000.0);
    taken_until_.reset();
    const double before = waited * device_.sampleRate - static_cast<double>(frames_since_take_);
    if (before > 0 && !stopping_) frames_before_start_ = static_cast<uint64_t>(before);
  }

  PulseLoopApi* loop_api() const {
    const auto get_api = reinterpret_cast<PulseLoopApi* (*)(void*)>(session_->context.pulse.pa_mainloop_get_api);
    return get_api(device_.pulse.pMainLoop);
  }

  static void on_recording_started(PulseLoopApi*, void*, int fd, int, void* user_data) {
    uint64_t count = 0;
    while (read(fd, &count, sizeof count) > 0) {}
    static_cast<MiniaudioStream*>(user_data)->keep_pace();
  }

  // On the capture thread: the idle pace while nothing records, the library's period otherwise.
  void keep_pace() {
    const bool idle = !context_.recording->load();
    if (idle == idle_pace_) return;
    const ma_uint32 frame_bytes = ma_get_bytes_per_frame(device_.capture.internalFormat, device_.capture.internalChannels);
    const ma_uint32 frames = idle ? device_.capture.internalSampleRate * IDLE_PERIOD_MS / 1000 : device_.capture.internalPeriodSizeInFrames;
    auto* stream = static_cast<ma_pa_stream*>(device_.pulse.pStreamCapture);
    const auto& pulse = session_->context.pulse;
    const auto* current = reinterpret_cast<ma_pa_stream_get_buffer_attr_proc>(pulse.pa_stream_get_buffer_attr)(stream);
    if (!current || frame_bytes == 0) return;
    ma_pa_buffer_attr attr = *current;
    attr.fragsize = std::min(frames * frame_bytes, attr.maxlength);
    ma_pa_operation* operation =
        reinterpret_cast<ma_pa_stream_set_buffer_attr_proc>(pulse.pa_stream_set_buffer_attr)(stream, &attr, nullptr, nullptr);
    if (!operation) return;
    reinterpret_cast<ma_pa_operation_unref_proc>(pulse.pa_operation_unref)(operation);
    idle_pace_ = idle;
    if (idle) log::audio().debug("audio: stream ocioso, uma entrega a cada {} ms", IDLE_PERIOD_MS);
    else log::audio().debug("audio: stream no ritmo da gravação");
  }

  void report_failure(std::string_view description) {
    if (failed_.exchange(true)) return;
    on_stream_error(context_, description);
  }

  std::shared_ptr<Session> session_;
  CaptureContext context_;
  uint16_t channels_;
  ma_device device_{};
  bool initialised_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> failed_{false};
  int wake_fd_ = -1;
  void* wake_event_ = nullptr;
  bool idle_pace_ = false;  // touched on the capture thread only
  std::atomic<std::chrono::steady_clock::rep> recording_since_{0};
  // On the capture thread: when the loop last found nothing waiting and slept between takes, the
  // frames delivered since, and how many of the next ones came before the recording's start.
  std::optional<std::chrono::steady_clock::time_point> taken_until_;
  uint64_t frames_since_take_ = 0;
  uint64_t frames_before_start_ = 0;
};

class MiniaudioLibrary final : public InputLibrary {
 public:
  explicit MiniaudioLibrary(std::shared_ptr<Session> session) : session_(std::move(session)) {}

  // A PulseAudio session whose server hung up or failed answers nothing more, and its queries
  // end as if no device were there.
  bool connected() const {
    const ma_context& context = session_->context;
    if (context.backend != ma_backend_pulseaudio) return true;
    const auto get_state = reinterpret_cast<ma_pa_context_get_state_proc>(context.pulse.pa_context_get_state);
    return get_state(static_cast<ma_pa_context*>(context.pulse.pPulseContext)) == MA_PA_CONTEXT_READY;
  }

  std::optional<std::string> default_input_device_name() override {
    const std::optional<ma_device_info> entry = default_capture_entry();
    if (!entry || entry->name[0] == '\0') return std::nullopt;
    return std::string(entry->name);
  }

  bool default_input_usable() override {
    const std::optional<ma_device_info> entry = default_capture_entry();
    ma_device_info info{};
    if (!entry || ma_context_get_device_info(&session_->context, ma_device_type_capture, &entry->id, &info) != MA_SUCCESS) return false;
    return info.nativeDataFormatCount > 0 && info.nativeDataFormats[0].format != ma_format_unknown;
  }

  std::expected<std::vector<RawInputDevice>, std::string> input_devices() override {
    ma_device_info* playback = nullptr;
    ma_device_info* capture = nullptr;
    ma_uint32 playback_count = 0;
    ma_uint32 capture_count = 0;
    if (ma_result result = ma_context_get_devices(&session_->context, &playback, &playback_count, &capture, &capture_count);
        result != MA_SUCCESS)
      return std::unexpected(ma_result_description(result));
    // The list belongs to the context and changes with the next query: copy the ids first.
    std::vector<ma_device_info> listed(capture, capture + capture_count);
    std::vector<RawInputDevice> devices;
    ids_.clear();
    for (const ma_device_info& entry : listed) {
      // Probing ALSA's JACK device loads JACK's client library, which writes to the console
      // whenever no JACK server runs; JACK users record through their sound server anyway.
      if (session_->context.backend == ma_backend_alsa && std::string_view(entry.id.alsa) == "jack") continue;
      ma_device_info info{};
      if (ma_context_get_device_info(&session_->context, ma_device_type_capture, &entry.id, &info) != MA_SUCCESS) continue;
      if (info.nativeDataFormatCount == 0) continue;  // nothing it could be opened with
      RawInputDevice device;
      if (entry.name[0] != '\0') device.name = std::string(entry.name);
      device.default_config = default_config_of(info);
      device.ranges = ranges_of(info);
      device.monitor = is_monitor_source(session_->context.backend, entry);
      devices.push_back(std::move(device));
      ids_.push_back(entry.id);
    }
    return devices;
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(size_t device_index, const StreamRequest& request,
                                                                              const CaptureContext& context) override {
    const std::optional<ma_format> format = library_format(request.format);
    if (!format) return std::unexpected("formato de amostra não suportado");
    if (device_index >= ids_.size()) return std::unexpected(DEVICE_GONE);
    auto stream = std::make_unique<MiniaudioStream>(session_, context, request.channels);
    if (auto built = stream->init(ids_[device_index], *format, request.sample_rate); !built) return std::unexpected(built.error());
    return stream;
  }

 private:
  // Found through the enumeration: asking PulseAudio for "the default source" by a null id
  // crashes inside miniaudio when there is none.
  std::optional<ma_device_info> default_capture_entry() {
    ma_device_info* playback = nullptr;
    ma_device_info* capture = nullptr;
    ma_uint32 playback_count = 0;
    ma_uint32 capture_count = 0;
    if (ma_context_get_devices(&session_->context, &playback, &playback_count, &capture, &capture_count) != MA_SUCCESS)
      return std::nullopt;
    for (ma_uint32 i = 0; i < capture_count; ++i) {
      if (capture[i].isDefault) return capture[i];
    }
    return std::nullopt;
  }

  std::shared_ptr<Session> session_;
  std::vector<ma_device_id> ids_;
};

std::shared_ptr<Session> open_session(std::span<const ma_backend> backends) {
  auto session = std::make_shared<Session>();
  ma_context_config config = ma_context_config_init();
  config.pulse.pApplicationName = "Parlivo";
  config.pulse.tryAutoSpawn = MA_FALSE;
  auto lock = lock_context_init();
  if (ma_context_init(backends.data(), static_cast<ma_uint32>(backends.size()), &config, &session->context) != MA_SUCCESS) {
    return nullptr;
  }
  session->initialised = true;
  return session;
}

std::unique_ptr<MiniaudioLibrary> library_of(std::shared_ptr<Session> session) {
  if (!session) return nullptr;
  if (session->context.backend == ma_backend_alsa) {
    using SetErrorHandler = int (*)(void (*)(const char*, int, const char*, int, const char*, ...));
    if (auto* set_handler = reinterpret_cast<SetErrorHandler>(dlsym(session->context.alsa.asoundSO, "snd_lib_error_set_handler")))
      set_handler(&parlivo_silent_alsa_error);
  }
  return std::make_unique<MiniaudioLibrary>(std::move(session));
}

constexpr std::array<ma_backend, 1> PULSE_ONLY = {ma_backend_pulseaudio};

}  // namespace

std::unique_ptr<InputLibrary> open_input_library() {
  constexpr std::array<ma_backend, 2> backends = {ma_backend_pulseaudio, ma_backend_alsa};
  return library_of(open_session(backends));
}

bool default_input_usable_now() {
  // Never freed: the connection ends with the process, whatever thread still asks at exit.
  static auto* kept_mutex = new std::mutex;
  static auto* kept = new std::unique_ptr<MiniaudioLibrary>;
  std::lock_guard lock(*kept_mutex);
  if (*kept) {
    const bool usable = (*kept)->default_input_usable();
    if ((*kept)->connected()) return usable;
    kept->reset();
  }
  // Only a sound server's session is kept: one started after us must be found at the next check.
  *kept = library_of(open_session(PULSE_ONLY));
  if (*kept) return (*kept)->default_input_usable();
  constexpr std::array<ma_backend, 1> alsa = {ma_backend_alsa};
  const auto library = library_of(open_session(alsa));
  return library && library->default_input_usable();
}

bool sound_server_answers() { return open_session(PULSE_ONLY) != nullptr; }

bool input_device_listed() {
  const auto library = open_input_library();
  if (!library) return false;
  const auto devices = library->input_devices();
  return devices && !devices->empty();
}

}  // namespace parlivo::audio
