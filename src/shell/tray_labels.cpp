#include "shell/tray_labels.hpp"

#include <array>
#include <utility>

namespace qb::shell {

namespace {
constexpr TrayLabels kEnglish{"Show Quibbet", "Stop all", "Pause triggers", "Send feedback", "Quit Quibbet"};

constexpr std::array<std::pair<std::string_view, TrayLabels>, 21> kRows{{
    {"ru", {"Открыть Quibbet", "Остановить всё", "Пауза триггеров", "Отправить отзыв", "Выйти из Quibbet"}},
    {"uk", {"Відкрити Quibbet", "Зупинити все", "Пауза тригерів", "Надіслати відгук", "Вийти з Quibbet"}},
    {"sv", {"Visa Quibbet", "Stoppa allt", "Pausa triggers", "Skicka feedback", "Avsluta Quibbet"}},
    {"nb", {"Vis Quibbet", "Stopp alt", "Sett triggere på pause", "Send tilbakemelding", "Avslutt Quibbet"}},
    {"da", {"Vis Quibbet", "Stop alt", "Sæt triggere på pause", "Send feedback", "Afslut Quibbet"}},
    {"fi", {"Näytä Quibbet", "Pysäytä kaikki", "Keskeytä laukaisimet", "Lähetä palautetta", "Lopeta Quibbet"}},
    {"de", {"Quibbet öffnen", "Alles stoppen", "Auslöser pausieren", "Feedback senden", "Quibbet beenden"}},
    {"fr",
     {"Afficher Quibbet", "Tout arrêter", "Mettre les déclencheurs en pause", "Envoyer un avis", "Quitter Quibbet"}},
    {"es", {"Mostrar Quibbet", "Detener todo", "Pausar disparadores", "Enviar comentarios", "Salir de Quibbet"}},
    {"pt", {"Mostrar Quibbet", "Parar tudo", "Pausar gatilhos", "Enviar feedback", "Sair do Quibbet"}},
    {"it", {"Mostra Quibbet", "Ferma tutto", "Metti in pausa i trigger", "Invia feedback", "Esci da Quibbet"}},
    {"nl", {"Toon Quibbet", "Alles stoppen", "Triggers pauzeren", "Feedback sturen", "Quibbet afsluiten"}},
    {"pl", {"Otwórz Quibbet", "Zatrzymaj wszystko", "Wstrzymaj wyzwalacze", "Wyślij opinię", "Zamknij Quibbet"}},
    {"cs", {"Otevřít Quibbet", "Zastavit vše", "Pozastavit spouštěče", "Poslat zpětnou vazbu", "Ukončit Quibbet"}},
    {"tr",
     {"Quibbet'ı göster", "Tümünü durdur", "Tetikleyicileri duraklat", "Geri bildirim gönder", "Quibbet'dan çık"}},
    {"id", {"Tampilkan Quibbet", "Hentikan semua", "Jeda pemicu", "Kirim masukan", "Keluar Quibbet"}},
    {"vi", {"Mở Quibbet", "Dừng tất cả", "Tạm dừng kích hoạt", "Gửi góp ý", "Thoát Quibbet"}},
    {"th", {"เปิด Quibbet", "หยุดทั้งหมด", "หยุดทริกเกอร์ชั่วคราว", "ส่งความคิดเห็น", "ออกจาก Quibbet"}},
    {"ja", {"Quibbetを開く", "すべて停止", "トリガーを一時停止", "フィードバックを送る", "Quibbetを終了"}},
    {"ko", {"Quibbet 열기", "모두 중지", "트리거 일시 중지", "피드백 보내기", "Quibbet 종료"}},
    {"zh", {"打开 Quibbet", "全部停止", "暂停触发", "发送反馈", "退出 Quibbet"}},
}};
}  // namespace

const TrayLabels& tray_labels(std::string_view language) {
  for (const auto& [code, row] : kRows)
    if (code == language) return row;
  return kEnglish;
}

std::string pause_triggers_label(std::string_view language) { return std::string(tray_labels(language).pause); }

}  // namespace qb::shell
