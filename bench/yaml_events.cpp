// The floor for reading YAML: libyaml's bare event loop over a file, nothing
// built. bench/yaml_path_bench.sh compares the configuration tool with it.
#include <yaml.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return std::puts("usage: bench_yaml_events FILE (bench/yaml_path_bench.sh runs it)"), 0;
  FILE* file = std::fopen(argv[1], "rb");
  if (!file) return std::perror(argv[1]), 1;
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_file(&parser, file);
  unsigned long events = 0;
  for (bool done = false; !done; ++events) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) return std::fprintf(stderr, "%s\n", parser.problem), 1;
    done = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  std::fclose(file);
  std::printf("%lu events\n", events);
  return 0;
}
