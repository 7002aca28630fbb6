/*
 * Message boxes: each one shown is recorded and answered from the queue,
 * after the test's hook has seen it.
 */
#include "platform/host/world.h"

namespace host {

void QueueAnswers(std::initializer_list<int> answers)
{
    for (int a : answers)
        W().answers.push_back(a);
}

void QueueAnswer(int answer)
{
    W().answers.push_back(answer);
}

const std::vector<Box> &Boxes()
{
    return W().boxes;
}

void OnBox(std::function<void(const Box &box, size_t index)> hook)
{
    W().boxHook = std::move(hook);
}

} // namespace host

/* --------------------------------------------------- the platform calls */

using namespace host;

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
    World &w = W();
    DWORD error = 0;
    bool failed = Begin("MessageBoxA", ERROR_ACCESS_DENIED, &error);
    int answer = 0;
    if (!failed && w.nextAnswer < w.answers.size())
        answer = w.answers[w.nextAnswer++];
    w.boxes.push_back(Box{hWnd, Text(lpText), Text(lpCaption), uType, answer});
    Record("MessageBoxA", {Text(lpText), Text(lpCaption)}, answer, failed ? error : 0);
    if (w.boxHook) {
        /* The hook may queue answers or change the world; a copy keeps it alive meanwhile. */
        std::function<void(const Box &, size_t)> hook = w.boxHook;
        Box shown = w.boxes.back();
        hook(shown, w.boxes.size() - 1);
    }
    return answer;
}
