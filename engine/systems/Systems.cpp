// The engine's stock systems live in this library.
