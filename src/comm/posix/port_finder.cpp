// Filled in by the port finder work.
