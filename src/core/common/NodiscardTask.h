#pragma once
// Every coroutine's task is awaited or handed to AppErrorHandler::spawn, never dropped: a
// dropped QCoro::Task runs on but swallows what it throws, so the user never hears why the
// action did nothing. Declared here before QCoro defines the class, the attribute makes every
// discarded task a compiler warning (an error with GCC, -Werror=unused-result). Every file of
// the project includes this first: the libraries through their precompiled header, the other
// programs by the compiler's -include.
namespace QCoro {
template <typename T>
class [[nodiscard]] Task;
}
