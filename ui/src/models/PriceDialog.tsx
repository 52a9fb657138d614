// Asks the reader to agree to a price the service worked out before anything is charged.
import { useTranslation } from "react-i18next";
import { Button, Dialog } from "../kit/kit";
import { useAccount } from "../state/queries";
import { formatCredits } from "./price";
import "./models.css";

export function PriceDialog({
  title,
  intro,
  model,
  costLabel,
  price,
  note,
  confirm,
  width = 520,
  onCancel,
  onConfirm,
}: {
  title: string;
  intro?: string;
  model?: string | null;
  costLabel?: string;
  price: number;
  note?: string;
  confirm: string;
  width?: number;
  onCancel(): void;
  onConfirm(): void;
}) {
  const { t } = useTranslation();
  const { data: account } = useAccount();
  const balance = account?.credits ?? null;
  return (
    <Dialog
      title={title}
      width={width}
      onClose={onCancel}
      actions={
        <>
          <Button kind="secondary" onClick={onCancel}>
            {t("lurafe.confirm.cancel")}
          </Button>
          <Button onClick={onConfirm}>{confirm}</Button>
        </>
      }
    >
      {intro && <p>{intro}</p>}
      <dl className="price-rows">
        {model && (
          <div>
            <dt>{t("lurafe.price.rowModel")}</dt>
            <dd>
              <strong>{model}</strong>
            </dd>
          </div>
        )}
        <div>
          <dt>{costLabel ?? t("lurafe.readAgain.rowCost")}</dt>
          <dd data-testid="price-cost">{t("lurafe.models.credit", { price: formatCredits(price) })}</dd>
        </div>
        <div className="price-after">
          <dt>{t("lurafe.confirm.after")}</dt>
          <dd data-testid="price-after">
            {balance === null ? "—" : `${formatCredits(balance)} → ${formatCredits(Math.max(0, balance - price))}`}
          </dd>
        </div>
      </dl>
      <p className="lk-hint">{note ?? t("lurafe.price.note")}</p>
    </Dialog>
  );
}
