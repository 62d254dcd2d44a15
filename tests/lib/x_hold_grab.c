/* Holds a key grab (Ctrl+Shift+<key>) on the root window until its standard input closes,
   the way another program that owns a shortcut would. Prints "ready" once the grab is in place. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: x_hold_grab KEYSYM\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) return 1;
  KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(argv[1]));
  if (!code) return 1;
  unsigned extra[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  for (int i = 0; i < 4; i++)
    XGrabKey(dpy, code, ControlMask | ShiftMask | extra[i], DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  printf("ready\n");
  fflush(stdout);
  char buf[16];
  while (read(0, buf, sizeof buf) > 0) {
  }
  XCloseDisplay(dpy);
  return 0;
}
