/* Injects key and button events through XTest, as a real keyboard would (the focused window gets
   them). Reads one command a line from standard input: "down KEYSYM", "up KEYSYM", "kdown CODE",
   "kup CODE" (an X keycode, whatever the layout), "bdown N", "bup N"; after each, once the server has it, prints the wall-clock time in microseconds at which
   it was sent. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

int main(void) {
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) return 1;
  int ev, err, major, minor;
  if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) return 1;
  char line[128], what[16], arg[64];
  while (fgets(line, sizeof line, stdin)) {
    if (sscanf(line, "%15s %63s", what, arg) != 2) continue;
    int ok = 1;
    struct timeval tv;
    gettimeofday(&tv, NULL);
    if (!strcmp(what, "down") || !strcmp(what, "up")) {
      KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(arg));
      ok = code && XTestFakeKeyEvent(dpy, code, !strcmp(what, "down"), CurrentTime);
    } else if (!strcmp(what, "kdown") || !strcmp(what, "kup")) {
      unsigned code = 0;
      ok = sscanf(arg, "%u", &code) == 1 && XTestFakeKeyEvent(dpy, code, !strcmp(what, "kdown"), CurrentTime);
    } else if (!strcmp(what, "bdown") || !strcmp(what, "bup")) {
      unsigned button = 0;
      ok = sscanf(arg, "%u", &button) == 1 && XTestFakeButtonEvent(dpy, button, !strcmp(what, "bdown"), CurrentTime);
    } else {
      ok = 0;
    }
    XSync(dpy, False);
    if (ok) printf("%lld\n", (long long)tv.tv_sec * 1000000 + tv.tv_usec);
    else printf("error %s", line);
    fflush(stdout);
  }
  XCloseDisplay(dpy);
  return 0;
}
