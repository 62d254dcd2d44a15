/* A window of another program that takes the keyboard focus and reports every key it receives
   ("press F8 TIME" / "release F8 TIME", wall-clock microseconds), so a test can see that the host's
   hook consumed nothing. A held key's repeats come as presses only (detectable auto-repeat).
   Prints "ready WINDOW_ID" once it is mapped and focused; ends when its standard input closes. */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <sys/time.h>
#include <unistd.h>

int main(void) {
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) return 1;
  XkbSetDetectableAutoRepeat(dpy, True, NULL);
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 300, 200, 0, 0, 0xffffff);
  XStoreName(dpy, w, "qv-key-window");
  XSelectInput(dpy, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
  XMapRaised(dpy, w);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify) break;
  }
  XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
  XSync(dpy, False);
  printf("ready %lu\n", (unsigned long)w);
  fflush(stdout);
  struct pollfd p[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {0, POLLIN, 0}};
  for (;;) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == KeyPress || ev.type == KeyRelease) {
        KeySym sym = XLookupKeysym(&ev.xkey, 0);
        const char* name = XKeysymToString(sym);
        struct timeval tv;
        gettimeofday(&tv, NULL);
        printf("%s %s %lld\n", ev.type == KeyPress ? "press" : "release", name ? name : "?",
               (long long)tv.tv_sec * 1000000 + tv.tv_usec);
        fflush(stdout);
      } else if (ev.type == FocusIn) {
        printf("focus\n");
        fflush(stdout);
      }
    }
    if (poll(p, 2, -1) < 0) break;
    if (p[1].revents) {
      char buf[64];
      if (read(0, buf, sizeof buf) <= 0) break;
    }
  }
  XCloseDisplay(dpy);
  return 0;
}
