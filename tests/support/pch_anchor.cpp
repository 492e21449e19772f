// The translation unit that builds the tests' precompiled Qt headers; it has no code of its own.
