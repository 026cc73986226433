/* Starts a program in its own session and measures, on the X display, the time from the
 * start until the pixel at (x, y) shows the page's colour; then, after the program has been
 * idle for a while, its resident memory. Prints one line:
 *   <milliseconds to first paint> <resident KiB of the program> <resident KiB of its session>
 * and ends the session.
 *   first_paint X Y RRGGBB IDLE_SECONDS program args... */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static long residentKib(pid_t pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* file = fopen(path, "r");
  long kib = 0;
  if (!file) return 0;
  while (fgets(line, sizeof line, file)) {
    if (strncmp(line, "VmRSS:", 6) == 0) kib = strtol(line + 6, NULL, 10);
  }
  fclose(file);
  return kib;
}

static long sessionResidentKib(pid_t session) {
  DIR* proc = opendir("/proc");
  struct dirent* entry;
  long total = 0;
  while ((entry = readdir(proc)) != NULL) {
    char path[300], stat[1024];
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    FILE* file = fopen(path, "r");
    if (!file) continue;
    size_t length = fread(stat, 1, sizeof stat - 1, file);
    fclose(file);
    stat[length] = 0;
    char* close = strrchr(stat, ')');
    char state;
    int parent, group, sid;
    if (close && sscanf(close + 1, " %c %d %d %d", &state, &parent, &group, &sid) == 4 &&
        sid == session) {
      total += residentKib((pid_t)atoi(entry->d_name));
    }
  }
  closedir(proc);
  return total;
}

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  const int x = atoi(argv[1]), y = atoi(argv[2]);
  const unsigned long want = strtoul(argv[3], NULL, 16);
  const int idleSeconds = atoi(argv[4]);
  Display* display = XOpenDisplay(NULL);
  if (!display) return 3;
  const Window root = DefaultRootWindow(display);

  const double start = now();
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    execvp(argv[5], argv + 5);
    _exit(127);
  }
  double painted = -1;
  while (now() - start < 30000) {
    XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image) {
      const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
      XDestroyImage(image);
      if (pixel == want) {
        painted = now() - start;
        break;
      }
    }
    usleep(2000);
  }
  sleep((unsigned)idleSeconds);
  printf("%.0f %ld %ld\n", painted, residentKib(child), sessionResidentKib(child));
  fflush(stdout);
  kill(-child, SIGTERM);
  waitpid(child, NULL, 0);
  XCloseDisplay(display);
  return painted < 0 ? 1 : 0;
}
