# The fuzz targets, by name: fuzz_<name> in the fuzz build, fuzz/corpus/<name>/ their seeds,
# fuzz/regressions/<name>/ the inputs that once failed (replayed by tests/faults).
set(PLANTLIB_FUZZ_TARGETS
  ini
  hjson
  jsons
  msgpack
  msgpack_forms
  xz
  exchange
  placement
  parameters
  structure
  cell_text
  jsons_flat
  stream_pieces
  ini_dump
  sparkplug
  serve
)
