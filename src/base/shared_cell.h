#pragma once
// A value behind its own mutex. Readers copy it out; writers replace it; a caller that must keep
// the value locked across several steps holds a `Locked` view.

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace parlivo {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  T get() const {
    std::scoped_lock lock(mutex_);
    return value_;
  }

  void set(T value) {
    std::scoped_lock lock(mutex_);
    value_ = std::move(value);
  }

  class Locked {
   public:
    explicit Locked(Guarded& cell) : lock_(cell.mutex_), value_(cell.value_) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Locked lock() { return Locked(*this); }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// A flag that several threads set and read.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

}  // namespace parlivo
