/* Start-up timing from what the screen shows: waits for a mapped top-level window with the given
   name, then looks at the middle of it every few milliseconds and prints the wall-clock time (ms
   since the epoch) at which each wanted look first shows:
     drawn MS      light pixels (text) in the middle half of the window, on a ground that is not
                   itself light (a web view's blank white before its page is not text)
     look MS       at least MIN pixels of colour RRGGBB anywhere in the window (when asked for)
   Both looks are judged on the middle half of the window (where the splash's title and the setup
   dialog's button are), read through shared memory: a poller that copied whole windows through the
   X socket every few milliseconds would slow the very server the programs draw through.
   Exits 0 once every look was seen, 1 on time-out. Polling the screen from outside measures every
   program the same way, without a debugging connection. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static void nap(long ms) {
  struct timespec t = {0, ms * 1000000L};
  nanosleep(&t, NULL);
}

/* Without a window manager the programs' windows are children of the root. */
static Window find_window(Display* dpy, Window root, const char* name) {
  Window r, parent, *kids = NULL, found = 0;
  unsigned n = 0;
  if (!XQueryTree(dpy, root, &r, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable || a.width < 200 || a.height < 200) continue;
    char* have = NULL;
    if (XFetchName(dpy, kids[i], &have) && have) {
      if (strcmp(have, name) == 0) found = kids[i];
      XFree(have);
    }
  }
  if (kids) XFree(kids);
  return found;
}

static unsigned count(XImage* img, int x0, int y0, int w, int h, int (*want)(unsigned, unsigned, unsigned, unsigned long),
                      unsigned long arg) {
  unsigned n = 0;
  for (int y = y0; y < y0 + h; y += 2)
    for (int x = x0; x < x0 + w; x += 2) {
      unsigned long p = XGetPixel(img, x, y);
      if (want((p & img->red_mask) >> 16, (p & img->green_mask) >> 8, p & img->blue_mask, arg)) ++n;
    }
  return n;
}

/* How many pixels count() looks at in the whole image. */
static unsigned sampled(const XImage* img) { return (unsigned)((img->width + 1) / 2) * (unsigned)((img->height + 1) / 2); }

static int light(unsigned r, unsigned g, unsigned b, unsigned long unused) {
  (void)unused;
  return r >= 0xc0 && g >= 0xc0 && b >= 0xc0;
}

static int near_colour(unsigned r, unsigned g, unsigned b, unsigned long rgb) {
  int dr = (int)r - (int)((rgb >> 16) & 0xff), dg = (int)g - (int)((rgb >> 8) & 0xff), db = (int)b - (int)(rgb & 0xff);
  return abs(dr) <= 12 && abs(dg) <= 12 && abs(db) <= 12;
}

/* Windows come and go while the tree is walked: a vanished one is simply not the one sought. */
static int ignore_error(Display* dpy, XErrorEvent* e) {
  (void)dpy;
  (void)e;
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    fprintf(stderr, "usage: x_first_frame WINDOW-NAME TIMEOUT-MS [RRGGBB MIN]\n");
    return 2;
  }
  const char* name = argv[1];
  long long deadline = now_ms() + atoll(argv[2]);
  unsigned long colour = argc == 5 ? strtoul(argv[3], NULL, 16) : 0;
  unsigned min = argc == 5 ? (unsigned)atoi(argv[4]) : 0;
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "x_first_frame: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_error);
  if (!XShmQueryExtension(dpy)) {
    fprintf(stderr, "x_first_frame: the display has no shared-memory images\n");
    return 1;
  }
  Window root = DefaultRootWindow(dpy), win = 0;
  XImage* img = NULL;
  XShmSegmentInfo shm = {0};
  int drawn = 0, looked = argc != 5;
  setvbuf(stdout, NULL, _IOLBF, 0);
  while (now_ms() < deadline) {
    if (!win) {
      win = find_window(dpy, root, name);
      if (!win) {
        nap(5);
        continue;
      }
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy, win, &a)) {
        win = 0;
        continue;
      }
      img = XShmCreateImage(dpy, a.visual, (unsigned)a.depth, ZPixmap, NULL, &shm, (unsigned)a.width / 2, (unsigned)a.height / 2);
      shm.shmid = shmget(IPC_PRIVATE, (size_t)img->bytes_per_line * (size_t)img->height, IPC_CREAT | 0600);
      shm.shmaddr = img->data = shmat(shm.shmid, NULL, 0);
      shm.readOnly = False;
      XShmAttach(dpy, &shm);
      shmctl(shm.shmid, IPC_RMID, NULL); /* gone once both sides detach */
    }
    XWindowAttributes a;
    int x, y;
    Window child;
    if (!XGetWindowAttributes(dpy, win, &a) || !XTranslateCoordinates(dpy, win, root, a.width / 4, a.height / 4, &x, &y, &child)) {
      nap(5);
      continue;
    }
    if (XShmGetImage(dpy, root, img, x, y, AllPlanes)) {
      long long at = now_ms();
      /* Text, not a blank light field: a web view paints its ground white before its page comes. */
      unsigned lit = drawn ? 0 : count(img, 0, 0, img->width, img->height, light, 0);
      if (!drawn && lit >= 20 && lit < sampled(img) / 2) {
        drawn = 1;
        printf("drawn %lld\n", at);
      }
      if (drawn && !looked && count(img, 0, 0, img->width, img->height, near_colour, colour) >= min) {
        looked = 1;
        printf("look %lld\n", at);
      }
    }
    if (drawn && looked) break;
    nap(8);
  }
  if (img) {
    XShmDetach(dpy, &shm);
    shmdt(shm.shmaddr);
  }
  XCloseDisplay(dpy);
  return drawn && looked ? 0 : 1;
}
