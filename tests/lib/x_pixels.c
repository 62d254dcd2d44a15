/* Prints the screen's pixels in a rectangle as raw RGB bytes, rows top to bottom: what the
   compositor shows there, quickly enough to look several times a second. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: x_pixels X Y WIDTH HEIGHT\n");
    return 2;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]);
  unsigned w = (unsigned)atoi(argv[3]), h = (unsigned)atoi(argv[4]);
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "x_pixels: no display\n");
    return 1;
  }
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, w, h, AllPlanes, ZPixmap);
  if (!img) {
    fprintf(stderr, "x_pixels: the rectangle could not be read\n");
    XCloseDisplay(dpy);
    return 1;
  }
  for (unsigned row = 0; row < h; ++row) {
    for (unsigned col = 0; col < w; ++col) {
      unsigned long p = XGetPixel(img, (int)col, (int)row);
      unsigned char rgb[3] = {(unsigned char)((p & img->red_mask) >> 16), (unsigned char)((p & img->green_mask) >> 8),
                              (unsigned char)(p & img->blue_mask)};
      fwrite(rgb, 1, 3, stdout);
    }
  }
  XDestroyImage(img);
  XCloseDisplay(dpy);
  return 0;
}
