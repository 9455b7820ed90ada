#pragma once
// The test host's editor side on X11: a private Xvfb screen, a host window, and the IPlugFrame the
// plug view is given, with the Linux run loop (descriptors and timers) the host runs on its main
// thread. Also what a person would do and see: a pointer click through XTest, and pixels of the
// screen as they are shown.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vst3_abi.h"

namespace vesk::testhost {

/// An Xvfb server of its own (a screen larger than the editor); DISPLAY names it while it runs.
class Xvfb {
 public:
  /// CT: starts Xvfb with one screen of the size given and sets DISPLAY; null when it cannot start.
  static std::unique_ptr<Xvfb> start(int width, int height, std::string* error = nullptr);
  ~Xvfb();
  const std::string& display() const { return display_; }

 private:
  Xvfb() = default;
  int pid_ = -1;
  std::string display_;
};

/// A rectangle of the screen.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

/// A host window with its plug frame and run loop.
class X11EditorHost {
 public:
  /// CT: opens the display and maps a top-level window at (0, 0); null on failure.
  static std::unique_ptr<X11EditorHost> open(int width, int height, std::string* error = nullptr);
  ~X11EditorHost();

  /// The X11 window id the plug view is attached to.
  unsigned long window() const;
  /// The frame to give the view (IPlugFrame, with IRunLoop behind queryInterface).
  vesk::platform::vst3::IPlugFrame* frame();
  /// Host-side: resize requests the view made through the frame.
  int resize_requests() const;
  /// Host-side: timers and descriptor handlers registered now.
  std::size_t timers() const;
  std::size_t handlers() const;

  /// CT: runs X events, the registered descriptors and due timers for `time`.
  void pump(std::chrono::milliseconds time);
  /// CT: pumps until `done` holds or `limit` passes; whether it held.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
  /// CT: the child windows of the host window (mapped or not), with their geometry.
  std::vector<ScreenRect> children() const;
  /// CT: the RGB colour (0xRRGGBB) of each pixel of a rectangle of the screen, row by row.
  std::vector<std::uint32_t> pixels(const ScreenRect& r) const;
  /// CT: whether the editor's page is painted and connected: its header's colour fills the top band
  /// and its connection badge shows (the notice of missing editor files has neither).
  bool page_shown() const;
  /// CT: a left click at a point of the screen, as a person makes it (XTest).
  void click(int x, int y);
  /// CT: writes the screen's rectangle as a binary PPM file (to look at what a person saw).
  bool save(const ScreenRect& r, const std::string& path) const;

  struct Impl;

 private:
  X11EditorHost() = default;
  std::unique_ptr<Impl> impl_;
};

/// Any: the ids of the processes whose environment holds NAME=VALUE (a marker the test sets, which
/// a helper and its own children inherit).
std::vector<int> processes_with_marker(const std::string& name, const std::string& value);

}  // namespace vesk::testhost
