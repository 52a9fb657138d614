// Shows that libhyphen loses memory while it reads some pattern files, even when every dictionary it
// returns is freed with hnj_hyphen_free. The loss is inside hnj_hyphen_load_line and happens with the
// German and French patterns (not the English ones); it is why the one pattern load in
// src/text/line_break.cpp (patterns_for) runs with leak checking held off in sanitizer builds.
//
//   gcc -g -fsanitize=address tools/repro/hyphen_load_leak.c -lhyphen -o /tmp/hyphen_load_leak
//   ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 /tmp/hyphen_load_leak /usr/share/hyphen/hyph_fr.dic
//
// With libhyphen0 2.8.8 this reports "Direct leak ... hnj_malloc <- hnj_hyphen_load_line <-
// hnj_hyphen_load_file <- hnj_hyphen_load" (130 bytes for hyph_fr.dic, 908 for hyph_de_DE.dic).
#include <hyphen.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PATTERNS.dic...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    HyphenDict* dict = hnj_hyphen_load(argv[i]);
    if (!dict) {
      fprintf(stderr, "cannot load %s\n", argv[i]);
      return 1;
    }
    hnj_hyphen_free(dict);
  }
  return 0;
}
