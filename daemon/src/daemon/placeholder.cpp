// Removed once the daemon has modules of its own.
