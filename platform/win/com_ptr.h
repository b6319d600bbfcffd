// Owners for COM: ComInit balances a successful CoInitializeEx with its CoUninitialize on every path,
// ComPtr<I> holds one reference to an interface and releases it.
#pragma once

#include <utility>

#include "platform/win/ole32.h"

namespace win {

class ComInit {
 public:
  explicit ComInit(DWORD coinit = COINIT_APARTMENTTHREADED) : hr_(CoInitializeEx(nullptr, coinit)) {}
  ComInit(const ComInit&) = delete;
  ComInit& operator=(const ComInit&) = delete;
  ~ComInit() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  HRESULT result() const { return hr_; }
  bool succeeded() const { return SUCCEEDED(hr_); }  // S_OK or S_FALSE

 private:
  HRESULT hr_;
};

template <class I>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~ComPtr() { reset(); }

  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: releases what is held and hands out the slot.
  void** put() {
    reset();
    return reinterpret_cast<void**>(&p_);
  }
  // The same for out parameters of the interface's own type.
  I** out() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  template <class J>
  HRESULT query(REFIID iid, ComPtr<J>* out) const {
    return p_ ? p_->QueryInterface(iid, out->put()) : E_POINTER;
  }

 private:
  I* p_ = nullptr;
};

}  // namespace win
