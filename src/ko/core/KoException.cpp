// The socket library's stub failure, the socket error table and the raising of socket errors.
#include "ko/core/KoException.h"

#include <cstring>
#include <utility>

#include "ko/core/KoResourceStrings.h"
#include "ko/platform/OSServices.h"
#include "ko/platform/SysUtils.h"

namespace ko {

namespace {

constexpr std::int32_t NotASocketError = 10038;

struct TSocketErrorRow {
    std::int32_t Number;
    const char* Text;
};

constexpr TSocketErrorRow SocketErrorTable[] = {
    {10004, RSSocketEINTR},           {10009, RSSocketEBADF},
    {10013, RSSocketEACCES},          {10014, RSSocketEFAULT},
    {10022, RSSocketEINVAL},          {10024, RSSocketEMFILE},
    {10035, RSSocketEWOULDBLOCK},     {10036, RSSocketEINPROGRESS},
    {10037, RSSocketEALREADY},        {10038, RSSocketENOTSOCK},
    {10039, RSSocketEDESTADDRREQ},    {10040, RSSocketEMSGSIZE},
    {10041, RSSocketEPROTOTYPE},      {10042, RSSocketENOPROTOOPT},
    {10043, RSSocketEPROTONOSUPPORT}, {10044, RSSocketESOCKTNOSUPPORT},
    {10045, RSSocketEOPNOTSUPP},      {10046, RSSocketEPFNOSUPPORT},
    {10047, RSSocketEAFNOSUPPORT},    {10048, RSSocketEADDRINUSE},
    {10049, RSSocketEADDRNOTAVAIL},   {10050, RSSocketENETDOWN},
    {10051, RSSocketENETUNREACH},     {10052, RSSocketENETRESET},
    {10053, RSSocketECONNABORTED},    {10054, RSSocketECONNRESET},
    {10055, RSSocketENOBUFS},         {10056, RSSocketEISCONN},
    {10057, RSSocketENOTCONN},        {10058, RSSocketESHUTDOWN},
    {10059, RSSocketETOOMANYREFS},    {10060, RSSocketETIMEDOUT},
    {10061, RSSocketECONNREFUSED},    {10062, RSSocketELOOP},
    {10063, RSSocketENAMETOOLONG},    {10064, RSSocketEHOSTDOWN},
    {10065, RSSocketEHOSTUNREACH},    {10066, RSSocketENOTEMPTY},
    {11001, RSSocketHOST_NOT_FOUND},
};

std::string StubMessage(const std::string& Heading, const std::string& SystemText,
                        std::uint32_t ErrorNumber) {
    return ErrorNumber == 0 ? Heading : Heading + ": " + SystemText;
}

}  // namespace

EKoWinsockStubError::EKoWinsockStubError(const std::string& AHeading,
                                         std::uint32_t ASystemErrorNumber)
    : EKoWinsockStubError(AHeading, ASystemErrorNumber, ko::SystemErrorText(ASystemErrorNumber)) {}

EKoWinsockStubError::EKoWinsockStubError(const std::string& AHeading,
                                         std::uint32_t ASystemErrorNumber,
                                         std::string ASystemErrorText)
    : EKoException(StubMessage(AHeading, ASystemErrorText, ASystemErrorNumber)),
      heading_(AHeading),
      systemErrorNumber_(ASystemErrorNumber),
      systemErrorText_(std::move(ASystemErrorText)) {}

const char* SocketErrorText(std::int32_t AErrorNumber) {
    for (const TSocketErrorRow& row : SocketErrorTable) {
        if (row.Number == AErrorNumber) return row.Text;
    }
    return "";
}

std::string SocketErrorMessage(std::int32_t AErrorNumber) {
    return Format(RSSocketError, AErrorNumber, SocketErrorText(AErrorNumber));
}

void RaiseSocketError(std::int32_t AErrorNumber) {
    const std::string message = SocketErrorMessage(AErrorNumber);
    if (AErrorNumber == NotASocketError) throw EKoNotASocket(AErrorNumber, message);
    throw EKoSocketError(AErrorNumber, message);
}

}  // namespace ko
