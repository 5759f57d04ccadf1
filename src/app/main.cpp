// Program entry. For now the program starts as the one instance of its data
// folder, loads the store, says which version runs on which data folder and
// ends; a second start hands over with "show" and ends at once.
#include <cstdio>

#include "core/LsApp.h"
#include "core/LsStore.h"
#include "crypto/LsCodec.h"

int main(int argc, char** argv)
{
    Ls::SetArguments(argc, argv);
    Ls::TInstanceLock instance;
    if (!instance.Acquire())
        return 0;
    Ls::TStore store;
    store.Load();
    std::printf("Larkspan %s, data folder %s\n", Ls::AppVersion().c_str(), store.DataDir.c_str());
    return 0;
}
