// The platform's threads are detached host threads. A task's owner sees its
// thread end when the thread's routine has returned, while the host thread
// still lets go of its own record and its thread-local list; a leak check
// that runs in that moment would report both. A thread record that is really
// lost stays reachable through the kernel's handle table and is still
// reported, so these two sources of allocations are not.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:_beginthreadex\n"
         "leak:__cxa_thread_atexit_impl\n";
}
