// The window's screens: thin widgets over the headless controllers. Each mirrors its
// controller's outlets in sync() and forwards user actions to the controller's actions.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/final_result_view_controller.hpp"
#include "app/view_controller.hpp"

namespace lumora {

// The folder the window's artwork is read from: $LUMORA_RESOURCE_DIR, the installed
// share/lumora beside the program, or the source tree's resources/app.
std::filesystem::path appResourceDir();
// An asset by its catalogue name ("lgdehazeimg.jpg", "Stars/frame03"); a plain placeholder
// when the file is missing, so a broken install still shows a usable window.
QPixmap assetPixmap(const std::string& name);
QImage toQImage(const Image& image);
Image fromQImage(const QImage& image);

// A photo drawn to fit with rounded corners; `pulse` scales it about its centre.
class RoundedImageView : public QWidget {
    Q_OBJECT
  public:
    explicit RoundedImageView(double radius, QWidget* parent = nullptr);
    void setPixmap(const QPixmap& pixmap);
    const QPixmap& pixmap() const { return pixmap_; }
    void setFill(bool fill) { fill_ = fill; }
    void setPulse(double scale);
    // The rectangle the photo occupies (aspect fit), for tests and screenshots.
    QRect photoRect() const;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QPixmap pixmap_;
    double radius_;
    double pulse_ = 1.0;
    bool fill_ = false;
};

class EffectCellWidget : public QWidget {
    Q_OBJECT
  public:
    EffectCellWidget(int row, QWidget* parent = nullptr);
    CustomCell cell;
    int row() const { return row_; }
    // Shows `row` of the catalogue (reusing the cell as the grid would).
    void configure(const ViewController& controller, int row);
    QPushButton* infoButton() const { return info_; }

  signals:
    void chosen(int row);
    void infoRequested(int row);
    void photoDropped(int row, const QString& path);
    void imageDropped(int row, const QImage& image);
    void pasteRequested(int row);

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragLeaveEvent(QDragLeaveEvent*) override;
    void dropEvent(QDropEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

  private:
    int row_;
    QPushButton* info_;
    QPixmap thumb_;
    bool hover_ = false;
    bool dropTarget_ = false;
};

// The grid: cells placed by the controller's item size, reflowing on resize.
class EffectGrid : public QScrollArea {
    Q_OBJECT
  public:
    explicit EffectGrid(ViewController& controller, QWidget* parent = nullptr);
    void reload();
    const std::vector<EffectCellWidget*>& cells() const { return cells_; }
    void relayout();

  signals:
    void chosen(int row);
    void infoRequested(int row);
    void photoDropped(int row, const QString& path);
    void imageDropped(int row, const QImage& image);
    void pasteRequested(int row);

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    ViewController& controller_;
    QWidget* content_;
    std::vector<EffectCellWidget*> cells_;
};

// The loading overlay: dims and blurs what is under it, with the bar and the stage texts.
class LoadingOverlay : public QWidget {
    Q_OBJECT
  public:
    explicit LoadingOverlay(QWidget* parent);
    QProgressBar* bar() const { return bar_; }
    QLabel* stage() const { return stage_; }
    QLabel* second() const { return second_; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QProgressBar* bar_;
    QLabel* stage_;
    QLabel* second_;
};

class MainScreenWidget : public QWidget {
    Q_OBJECT
  public:
    explicit MainScreenWidget(ViewController& controller, QWidget* parent = nullptr);
    void sync();
    EffectGrid* grid() const { return grid_; }
    LoadingOverlay* overlay() const { return overlay_; }
    QLabel* sparkle() const { return sparkle_; }
    QLabel* badge() const { return badge_; }
    QPushButton* aboutButton() const { return about_; }

  protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

  private:
    ViewController& controller_;
    QWidget* header_;
    QLabel* sparkle_;
    QLabel* badge_;
    QPushButton* about_;
    EffectGrid* grid_;
    LoadingOverlay* overlay_;
    std::string shownFrame_;
    bool gridShown_ = false;
};

// "infoV": the effect's information card.
class InfoCardDialog : public QDialog {
    Q_OBJECT
  public:
    InfoCardDialog(const FloatingViewController& card, QWidget* parent);
    FloatingViewController card;
    QLabel* titleLabel() const { return title_; }
    QLabel* infoLabel() const { return info_; }
    RoundedImageView* mainImg() const { return image_; }

  private:
    QLabel* title_;
    QLabel* info_;
    RoundedImageView* image_;
};

// "info": about Lumora, with the terms link.
class InfoDialog : public QDialog {
    Q_OBJECT
  public:
    InfoDialog(InfoViewController& controller, QWidget* parent);
    QPushButton* termsButton() const { return terms_; }

  private:
    QPushButton* terms_;
};

// "resultFinal": the result, compare, save, close, links.
class ResultScreenWidget : public QWidget {
    Q_OBJECT
  public:
    ResultScreenWidget(std::shared_ptr<FinalResultViewController> controller,
                       std::function<void()> requestClose, QWidget* parent = nullptr);
    void sync();
    // Plays the controller's recorded scale animations.
    void playAnimations();
    FinalResultViewController& controller() { return *controller_; }
    RoundedImageView* imageView() const { return image_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* compareButton() const { return compare_; }
    QPushButton* closeButton() const { return close_; }

  protected:
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    void pulse(QWidget* target, int repeats, double factor);

    std::shared_ptr<FinalResultViewController> controller_;
    std::function<void()> requestClose_;
    RoundedImageView* image_;
    QPushButton* save_;
    QPushButton* compare_;
    QPushButton* close_;
    QRect saveBase_;
    cv::Mat shownPixels_;
};

}  // namespace lumora
