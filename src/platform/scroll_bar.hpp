#pragma once

namespace tambola {

class Clip;

// A thin bar beside a scroll list: its thumb stands for the part of the content in view and
// moves with the scroll; the bar hides when the content fits.
class ScrollBar {
 public:
  // bar: the groove, with the child "thumb". top: the content's y at rest (scrolled to the top);
  // range: how far it may move up from there; view: the height of the list's window.
  ScrollBar(Clip& bar, float top, float range, float view);

  // Follows the content's y.
  void follow(float content_y);

 private:
  Clip& bar_;
  Clip& thumb_;
  float top_, range_, view_;
};

}  // namespace tambola
