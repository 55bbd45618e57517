#pragma once
#include <functional>
#include <string_view>

namespace tambola {

// What became of a text offered to other applications: nothing, the clipboard took it, or a
// share sheet (or the page's own word once the clipboard answers) tells the player itself.
enum class Shared { no, copied, shown };

// What the game asks of the device beyond drawing, input and sound.
class Device {
 public:
  virtual ~Device() = default;
  // The display stays on while the game is in front; never switched back.
  virtual void keep_awake() = 0;
  // Full screen in the mode that still delivers key presses; a windowed run ignores it.
  virtual void full_screen() = 0;
  // Ends the application at the end of the current event.
  virtual void quit() = 0;
  // Opens a web or store address in the device's browser, then tells `answered`, once, on the
  // event thread, whether it could: at once, or later when the device has to wait for the answer
  // (the event thread never waits on a browser starting).
  virtual void open_address(std::string_view address, std::function<void(bool opened)> answered) = 0;
  // Offers text to other applications (on the desktop: the clipboard), saying how, so the game
  // tells the player only what the device did not.
  virtual Shared share(std::string_view text) = 0;
};

}  // namespace tambola
