#include "ko/tls/KoSSLOpenSSLHeaders.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ko/platform/DynamicLibrary.h"
#include "ko/platform/OSServices.h"

namespace ko::ossl {

namespace {

enum TLibrary { Crypto, Ssl };
enum TNeed { Required, Optional };

struct TEntryRow {
    const char* Name;
    TLibrary Library;
    TNeed Need;
    void** Slot;
};

struct TBinding {
    std::vector<TKoTlsLibraryNames> NameChoices = DefaultTlsLibraryNameChoices();
    TLibraryHandle CryptoLibrary = nullptr;
    TLibraryHandle SslLibrary = nullptr;
    TKoOpenSSLEntries Entries;
    // Read without the lock by every new context, so that a started library costs no lock.
    std::atomic<bool> Started = false;
    std::atomic<unsigned> Starts = 0;
    std::string LastFailure;
    // What must be freed with the library it was made from, run at its stop.
    std::vector<std::function<void()>> StopHooks;
    // The first contexts of several threads start at once: one binds and starts while the others
    // wait, since a bind that sees another's half-loaded libraries fails and empties the slots
    // the other is about to call.
    std::recursive_mutex Lock;
};

TBinding& Binding() {
    static TBinding binding;
    return binding;
}

// The rows point into the one table of slots, so resolving is a walk over the entry list.
std::vector<TEntryRow> EntryRows(TKoOpenSSLEntries& AEntries) {
    return {
#define KO_OPENSSL_ROW(Library, Need, Result, Name, Parameters) \
    {#Name, Library, Need, reinterpret_cast<void**>(&AEntries.Name)},
        KO_OPENSSL_ENTRIES(KO_OPENSSL_ROW)
#undef KO_OPENSSL_ROW
    };
}

struct TLockTable {
    std::mutex ListLock;
    std::vector<std::unique_ptr<TKoCriticalSection>> Locks;
};

TLockTable& LockTable() {
    static TLockTable table;
    return table;
}

unsigned long ThreadIdCallback() {
    return static_cast<unsigned long>(CurrentThreadId());
}

// Loads what is not loaded yet of one pair; a library that cannot be loaded is named in the
// failure.
void LoadPair(TBinding& ABinding, const TKoTlsLibraryNames& ANames) {
    if (ABinding.CryptoLibrary == nullptr)
        ABinding.CryptoLibrary = LoadDynamicLibrary(ANames.Crypto);
    if (ABinding.CryptoLibrary == nullptr) ABinding.LastFailure += LastLoadError() + "; ";
    if (ABinding.SslLibrary == nullptr) ABinding.SslLibrary = LoadDynamicLibrary(ANames.Ssl);
    if (ABinding.SslLibrary == nullptr) ABinding.LastFailure += LastLoadError() + "; ";
}

// The TLS library first: it is built on the crypto library.
void ReleaseLibraries(TBinding& ABinding) {
    FreeDynamicLibrary(ABinding.SslLibrary);
    ABinding.SslLibrary = nullptr;
    FreeDynamicLibrary(ABinding.CryptoLibrary);
    ABinding.CryptoLibrary = nullptr;
}

// Tries the pairs in order until one loads whole; a pair that loads in part is let go, so two
// libraries of different builds are never bound together.
void LoadLibraries(TBinding& ABinding) {
    for (const TKoTlsLibraryNames& names : ABinding.NameChoices) {
        LoadPair(ABinding, names);
        if (ABinding.CryptoLibrary != nullptr && ABinding.SslLibrary != nullptr) return;
        if (&names != &ABinding.NameChoices.back()) ReleaseLibraries(ABinding);
    }
}

// Fills every slot it can; answers whether each required one was found.
bool ResolveEntries(TBinding& ABinding) {
    bool complete = true;
    for (const TEntryRow& row : EntryRows(ABinding.Entries)) {
        TLibraryHandle library =
            row.Library == Crypto ? ABinding.CryptoLibrary : ABinding.SslLibrary;
        *row.Slot = FindExport(library, row.Name);
        if (*row.Slot == nullptr && row.Need == Required) {
            complete = false;
            ABinding.LastFailure += std::string("missing ") + row.Name + "; ";
        }
    }
    return complete;
}

// Builds that lock nothing themselves (before 1.1) ask for a table of locks and a thread id;
// current ones do their own locking and no longer export these.
void InstallLockCallbacks(const TKoOpenSSLEntries& AEntries) {
    if (AEntries.CRYPTO_num_locks == nullptr || AEntries.CRYPTO_set_locking_callback == nullptr)
        return;
    AEntries.CRYPTO_set_locking_callback(&LockingCallback);
    ResizeLockTable(AEntries.CRYPTO_num_locks());
    if (AEntries.CRYPTO_set_id_callback != nullptr)
        AEntries.CRYPTO_set_id_callback(&ThreadIdCallback);
}

// Runs at process exit, after everything that could still use the library is gone.
// The state it tears down is made first, so that it is destroyed after this runs.
struct TStopAtExit {
    TStopAtExit() {
        Binding();
        LockTable();
    }
    ~TStopAtExit() { StopTlsLibrary(); }
} stopAtExit;

}  // namespace

const TKoOpenSSLEntries& Api() {
    return Binding().Entries;
}

std::vector<TKoTlsLibraryNames> TlsLibraryNameChoices() {
    return Binding().NameChoices;
}

void SetTlsLibraryNameChoices(const std::vector<TKoTlsLibraryNames>& AChoices) {
    Binding().NameChoices = AChoices;
}

TKoTlsLibraryNames TlsLibraryNames() {
    const std::vector<TKoTlsLibraryNames>& choices = Binding().NameChoices;
    return choices.empty() ? TKoTlsLibraryNames{} : choices.front();
}

void SetTlsLibraryNames(const TKoTlsLibraryNames& ANames) {
    Binding().NameChoices = {ANames};
}

bool BindTlsLibrary() {
    TBinding& binding = Binding();
    std::lock_guard<std::recursive_mutex> hold(binding.Lock);
    // Both loaded means a bind that succeeded: a failed one releases them again.
    if (binding.CryptoLibrary != nullptr && binding.SslLibrary != nullptr) return true;
    binding.LastFailure.clear();
    LoadLibraries(binding);
    const bool loaded = binding.CryptoLibrary != nullptr && binding.SslLibrary != nullptr;
    if (ResolveEntries(binding) && loaded) return true;
    const std::string why = binding.LastFailure;
    UnbindTlsLibrary();
    binding.LastFailure = why;
    return false;
}

void UnbindTlsLibrary() {
    TBinding& binding = Binding();
    std::lock_guard<std::recursive_mutex> hold(binding.Lock);
    binding.Entries = TKoOpenSSLEntries{};
    ReleaseLibraries(binding);
    binding.Started = false;
}

bool StartTlsLibrary() {
    std::lock_guard<std::recursive_mutex> hold(Binding().Lock);
    if (Binding().Started) return true;
    if (!BindTlsLibrary()) return false;
    const TKoOpenSSLEntries& api = Api();
    if (api.RAND_screen != nullptr) api.RAND_screen();
    const int initialised =
        api.OPENSSL_init_ssl(InitLoadSslStrings | InitLoadCryptoStrings, nullptr);
    InstallLockCallbacks(api);
    Binding().Started = initialised > 0;
    if (Binding().Started) ++Binding().Starts;
    return Binding().Started;
}

void BeforeTlsLibraryStops(std::function<void()> AHook) {
    TBinding& binding = Binding();
    std::lock_guard<std::recursive_mutex> hold(binding.Lock);
    binding.StopHooks.push_back(std::move(AHook));
}

void StopTlsLibrary() {
    TBinding& binding = Binding();
    std::lock_guard<std::recursive_mutex> hold(binding.Lock);
    // While the entries can still be called; a hook that stops the library again finds none.
    std::vector<std::function<void()>> hooks = std::move(binding.StopHooks);
    binding.StopHooks.clear();
    for (const std::function<void()>& hook : hooks) hook();
    if (binding.Entries.CRYPTO_set_locking_callback != nullptr)
        binding.Entries.CRYPTO_set_locking_callback(nullptr);
    ResizeLockTable(0);
    UnbindTlsLibrary();
}

unsigned TlsLibraryStarts() {
    return Binding().Starts;
}

bool TlsLibraryStarted() {
    return Binding().Started;
}

const std::string& LastBindFailure() {
    return Binding().LastFailure;
}

TKoCriticalSection& PasswordLock() {
    static TKoCriticalSection lock;
    return lock;
}

TKoCriticalSection& StatusLock() {
    static TKoCriticalSection lock;
    return lock;
}

TKoCriticalSection& VerifyLock() {
    static TKoCriticalSection lock;
    return lock;
}

void LockingCallback(int AMode, int ALockNumber, const char*, int) {
    TKoCriticalSection* lock = nullptr;
    {
        TLockTable& table = LockTable();
        std::lock_guard<std::mutex> guard(table.ListLock);
        if (ALockNumber >= 0 && static_cast<std::size_t>(ALockNumber) < table.Locks.size())
            lock = table.Locks[static_cast<std::size_t>(ALockNumber)].get();
    }
    if (lock == nullptr) return;
    if ((AMode & 1) != 0)
        lock->Acquire();
    else
        lock->Release();
}

int LockCount() {
    TLockTable& table = LockTable();
    std::lock_guard<std::mutex> guard(table.ListLock);
    return static_cast<int>(table.Locks.size());
}

void ResizeLockTable(int ACount) {
    TLockTable& table = LockTable();
    std::lock_guard<std::mutex> guard(table.ListLock);
    table.Locks.clear();
    for (int i = 0; i < ACount; ++i) table.Locks.push_back(std::make_unique<TKoCriticalSection>());
}

int AttachSessionObject(SSL* ASession, void* AObject) {
    return Api().SSL_set_ex_data(ASession, 0, AObject);
}

void* SessionObjectOf(const SSL* ASession) {
    return ASession != nullptr ? Api().SSL_get_ex_data(ASession, 0) : nullptr;
}

SSL* SessionOfStoreContext(X509_STORE_CTX* AStoreContext) {
    const TKoOpenSSLEntries& api = Api();
    return static_cast<SSL*>(
        api.X509_STORE_CTX_get_ex_data(AStoreContext, api.SSL_get_ex_data_X509_STORE_CTX_idx()));
}

std::string TakeErrorQueueText() {
    const TKoOpenSSLEntries& api = Api();
    const unsigned long code = api.ERR_get_error();
    api.ERR_clear_error();
    if (code == 0) return {};
    if (const char* reason = api.ERR_reason_error_string(code)) return reason;
    char text[256] = {};
    api.ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace ko::ossl
