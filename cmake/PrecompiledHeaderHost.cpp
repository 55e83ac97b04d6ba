// The translation unit of a library that exists only to build a precompiled header which other
// targets of the same kind reuse; it defines nothing.
