// JS library functions the backend needs beyond those its C++ calls by name: SDL's audio code calls
// autoResumeAudioContext and dynCall from inline JS, which the linker does not see (emscripten's own
// SDL port adds them). web_backend.cpp calls ridori_web_helpers() so that they are kept.
mergeInto(LibraryManager.library, {
  ridori_web_helpers__deps: ['$autoResumeAudioContext', '$dynCall'],
  ridori_web_helpers: function() {},
});
