#!/usr/bin/env bash
# Builds a host database of a chosen size for the benchmark, loading it
# through Firebird itself: one isql-fb session that creates the database,
# runs the host schema (database/sql/host_schema.sql) and then EXECUTE BLOCK
# statements that insert every row on the server, a block per stretch of
# days. The figures are deterministic: the same scale gives the same rows.
#
# Usage: generate-host.sh SCALE SERVER DATABASE
#   SCALE     demo | month | year
#   SERVER    "127.0.0.1/PORT" of a running Firebird 3.0 or 4.0 server (the
#             isql-fb here is 3.0's, whose client speaks to both)
#   DATABASE  the new database file (must not exist; the server creates it,
#             in the structure of its own version: a 4.0 server's file opens
#             on 4.0 only, and a private 4.0 server creates files only in its
#             own directory, see scripts/firebird-private.sh)
# SYSDBA's password comes from $VT_FB_PASSWORD (default "masterkey").
#       generate-host.sh --version   the generator's version (a hash of this
#                                    script and the host schema): a database
#                                    built by another version is built again
#       generate-host.sh --period SCALE   "FIRST LAST" of the scale's days
#
# What a scale holds (days from 2025-01-01):
#   demo   10 products, 35 days, 20 sales lines a day
#   month  15,000 products, 30 days, 2,000 sales lines a day (about 64,000
#          distinct (day, product) pairs)
#   year   the month's figures over 365 days
# Every day: sales lines grouped into sales of one to three lines (the
# attendances), one line in forty cancelled (half of those still summed in
# VENDAS_CONVERTIDA_FP, as the host's conversion leaves them), a tenth of
# the lines repeating a product already sold that day; purchase notes whose
# items fall inside the purchase code ranges (CFOP 1000-1126, 2000-2122, ends
# included) or just outside them (999, 1127, 1999, 2123, 5102), some on
# products sold that day and most on others; a controlled-drug dispensing for
# one line in twenty-five, a third of them with a second item.
# The load runs with the day indexes switched off; they are rebuilt at the
# end, together with the indexes a live host adds for its own lookups, and
# every index's statistics are brought up to date.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
schema="$here/../../database/sql/host_schema.sql"
readonly FIRST_DAY=2025-01-01

usage() {
  echo "usage: $0 demo|month|year 127.0.0.1/PORT DATABASE | --version | --period SCALE" >&2
  exit 2
}

# Sets the scale's figures: products, days, sales lines a day, distinct
# products among them, purchase notes a day, items a note, items on a product
# also sold that day, days per EXECUTE BLOCK.
scale_figures() {
  case "$1" in
    demo) products=10 days=35 lines=20 distinct=8 notes=1 items=4 overlap=1 chunk=35 ;;
    month) products=15000 days=30 lines=2000 distinct=1850 notes=16 items=30 overlap=40 chunk=30 ;;
    year) products=15000 days=365 lines=2000 distinct=1850 notes=16 items=30 overlap=40 chunk=30 ;;
    *) usage ;;
  esac
}

if [ "${1:-}" = --version ]; then
  cat "$0" "$schema" | sha256sum | cut -c1-12
  exit 0
fi
if [ "${1:-}" = --period ]; then
  [ $# -eq 2 ] || usage
  scale_figures "$2"
  echo "$FIRST_DAY $(date -u -d "$FIRST_DAY + $((days - 1)) days" +%F)"
  exit 0
fi
[ $# -eq 3 ] || usage
scale_figures "$1"
server=$2
database=$3
password="${VT_FB_PASSWORD:-masterkey}"

# One EXECUTE BLOCK loading days [$1, $2).
day_block() {
  cat <<EOF
EXECUTE BLOCK AS
  DECLARE d INTEGER = $1;
  DECLARE dia DATE;
  DECLARE k INTEGER;
  DECLARE linha INTEGER;
  DECLARE t INTEGER;
  DECLARE n INTEGER;
  DECLARE p INTEGER;
  DECLARE restantes INTEGER;
  DECLARE venda INTEGER;
  DECLARE nota INTEGER;
  DECLARE saida INTEGER;
  DECLARE codigo VARCHAR(20);
  DECLARE preco NUMERIC(15,4);
  DECLARE qtd NUMERIC(15,4);
  DECLARE desconto NUMERIC(15,4);
  DECLARE cancelado TIMESTAMP;
  DECLARE cfop INTEGER;
BEGIN
  WHILE (d < $2) DO
  BEGIN
    dia = DATEADD(d DAY TO DATE '$FIRST_DAY');

    /* Sales lines, grouped into sales of one to three lines. */
    k = 0;
    venda = d * 100000;
    restantes = 0;
    WHILE (k < $lines) DO
    BEGIN
      IF (restantes = 0) THEN
      BEGIN
        venda = venda + 1;
        restantes = 1 + MOD(venda, 3);
        linha = 0;
      END
      restantes = restantes - 1;
      linha = linha + 1;
      p = MOD(d * 4099 + IIF(k < $distinct, k, MOD(k * 13, $distinct)) * 7, $products);
      codigo = '789' || LPAD(p, 10, '0');
      preco = 1 + MOD(p * 13, 20000) / 100.0;
      qtd = 1 + MOD(k, 3);
      desconto = IIF(MOD(k, 5) = 0, CAST(preco * qtd * 0.05 AS NUMERIC(15,4)), 0);
      cancelado = IIF(MOD(k, 40) = 39, CAST(dia || ' 18:00:00' AS TIMESTAMP), NULL);
      INSERT INTO VENDAS (VENDA, ITEM, DATA, HORA, CAIXA, OPERADOR, CODIGOPRODUTO, QUANTIDADE,
                          PRECOUNITARIO, PRECOTOTAL, DESCONTO, CANCELAMENTO)
        VALUES (:venda, :linha, :dia, DATEADD(MOD(:k, 720) MINUTE TO TIME '08:00:00'),
                1 + MOD(:venda, 4), 'CAIXA' || (1 + MOD(:venda, 4)), :codigo, :qtd, :preco,
                :preco * :qtd, :desconto, :cancelado);
      IF (cancelado IS NULL OR MOD(k, 80) = 39) THEN
        INSERT INTO VENDAS_CONVERTIDA_FP (VENDA, DATA, CODIGOPRODUTO, FORMAPAGAMENTO,
                                          QUANTIDADE, PRECOTOTAL, DESCONTO)
          VALUES (:venda, :dia, :codigo, IIF(MOD(:venda, 3) = 0, 'CARTAO', 'DINHEIRO'), :qtd,
                  :preco * :qtd, :desconto);

      /* A controlled-drug dispensing for one line in twenty-five. */
      IF (MOD(k, 25) = 0 AND cancelado IS NULL) THEN
      BEGIN
        INSERT INTO SAIDACONTROLADOS (VENDA, DATAVENDA, NUMERORECEITA, DATARECEITA,
                                      NOMEPROFISSIONAL, CONSELHO, REGPROFISSIONAL, UFCONSELHO)
          VALUES (:venda, :dia, 'B1-' || :venda, DATEADD(-MOD(:k, 10) DAY TO :dia),
                  'Prescritor ' || MOD(:k * 31 + :d, 40), 'CRM',
                  10000 + MOD(:k * 31 + :d, 40), SUBSTRING('SPMGRJPR' FROM 1 + 2 * MOD(:k, 4) FOR 2))
          RETURNING SEQUENCIAL INTO :saida;
        INSERT INTO ITENSSAIDACONTROLADOS (SEQUENCIALSAIDA, CODIGOPRODUTO, LOTE, QUANTIDADE)
          VALUES (:saida, :codigo, 'L' || MOD(:p, 97), :qtd);
        IF (MOD(k, 75) = 0) THEN
          INSERT INTO ITENSSAIDACONTROLADOS (SEQUENCIALSAIDA, CODIGOPRODUTO, LOTE, QUANTIDADE)
            VALUES (:saida, '789' || LPAD(MOD(:p + 7, $products), 10, '0'), 'L' || MOD(:p, 89), 1);
      END
      k = k + 1;
    END

    /* Purchase notes: the first items on products sold that day, the rest on
       others; one item in four outside the purchase code ranges. */
    n = 0;
    t = 0;
    WHILE (n < $notes) DO
    BEGIN
      INSERT INTO NOTASENTRADASESAIDAS (TIPO, NUMERONOTA, SERIE, DATA, CPFCNPJ, NOMEPARTICIPANTE,
                                        VALORTOTAL)
        VALUES ('E', :d * 100 + :n, '1', :dia,
                LPAD(10 + MOD(:d + :n, 20), 2, '0') || '.222.333/0001-' ||
                  LPAD(MOD((:d + :n) * 7, 100), 2, '0'),
                'Distribuidora ' || MOD(:d + :n, 20), 0)
        RETURNING SEQUENCIAL INTO :nota;
      k = 0;
      WHILE (k < $items) DO
      BEGIN
        p = MOD(d * 4099 + IIF(t < $overlap, t, $distinct + t) * 7, $products);
        preco = 1 + MOD(p * 13, 20000) / 100.0;
        qtd = 1 + MOD(t, 24);
        IF (MOD(t, 4) = 3) THEN
          cfop = DECODE(MOD(t / 4, 5), 0, 999, 1, 1127, 2, 1999, 3, 2123, 5102);
        ELSE
          cfop = DECODE(MOD(t, 6), 0, 1000, 1, 1102, 2, 1126, 3, 2000, 4, 2102, 2122);
        INSERT INTO ITENSENTRADASESAIDAS (SEQNOTAFISCAL, ITEM, CODIGOPRODUTO, CFOP, QUANTIDADE,
                                          VALORUNITARIO, VALORITEMAPOSRATEIO)
          VALUES (:nota, :k + 1, '789' || LPAD(:p, 10, '0'), :cfop, :qtd,
                  CAST(:preco * 0.6 AS NUMERIC(15,4)), CAST(:preco * 0.6 * :qtd AS NUMERIC(15,4)));
        k = k + 1;
        t = t + 1;
      END
      n = n + 1;
    END
    d = d + 1;
  END
END^
COMMIT^
EOF
}

# The indexes of the host schema that serve the export's day and product
# lookups: off during the load, rebuilt after it.
day_indexes=(IDX_NOTASENTRADASESAIDAS_DATA IDX_ITENSENTRADASESAIDAS_PROD IDX_VENDAS_DATA
  IDX_VENDAS_PRODUTO IDX_VENDAS_CONV_FP_DATA_PROD IDX_SAIDACONTROLADOS_DATAVENDA
  IDX_ITENSSAIDACONTROLADOS_PROD)

script() {
  printf "SET NAMES ISO8859_1;\nCREATE DATABASE '%s:%s' USER 'SYSDBA' PASSWORD '%s' PAGE_SIZE 8192 DEFAULT CHARACTER SET ISO8859_1;\n" \
    "$server" "$database" "${password//\'/\'\'}"
  # The schema file is UTF-8; its only non-ASCII bytes are in comments.
  grep -v '^SET AUTODDL' "$schema" | sed '/^COMMIT;$/d'
  echo "COMMIT;"
  for index in "${day_indexes[@]}"; do echo "ALTER INDEX $index INACTIVE;"; done
  cat <<EOF
COMMIT;
INSERT INTO PADRAO (CODIGO, RAZAOSOCIAL, NOMEFANTASIA, CGC, CIDADE, UF, VELTRAMONDEATIVAR,
                    VELTRAMONDEDATABASE, VELTRAMONDEUSUARIOFTP, VELTRAMONDESENHAFTP)
  VALUES (1, 'Farmacia de Referencia Ltda', 'Drogaria de Referencia', '12.345.678/0001-95',
          'Campinas', 'SP', 'N', NULL, 'veltramonde', 'segredo');
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 0;
BEGIN
  WHILE (i < $products) DO
  BEGIN
    INSERT INTO PRODUTOS (CODIGO, DESCRICAO, CODIGOBARRAS, UNIDADE, PRECOCUSTO, PRECOVENDA,
                          ESTOQUEATUAL, CONTROLADO)
      VALUES ('789' || LPAD(:i, 10, '0'), 'PRODUTO ' || :i, '789' || LPAD(:i, 10, '0'),
              IIF(MOD(:i, 3) = 0, 'UN', 'CX'), 0.6 + MOD(:i * 13, 20000) / 166.0,
              1 + MOD(:i * 13, 20000) / 100.0, MOD(:i * 37, 500) + IIF(MOD(:i, 2) = 0, 0, 0.5),
              IIF(MOD(:i, 50) = 0, 'S', 'N'));
    i = i + 1;
  END
END^
COMMIT^
EOF
  local from=0
  while [ "$from" -lt "$days" ]; do
    local to=$((from + chunk))
    [ "$to" -le "$days" ] || to=$days
    day_block "$from" "$to"
    from=$to
  done
  echo "SET TERM ; ^"
  for index in "${day_indexes[@]}"; do echo "ALTER INDEX $index ACTIVE;"; done
  cat <<'EOF'
/* Indexes a live host keeps for its own lookups (sales by number, notes by
   number and supplier, products by barcode and description). */
CREATE INDEX IDX_VENDAS_VENDA ON VENDAS (VENDA);
CREATE INDEX IDX_VENDAS_CONV_FP_VENDA ON VENDAS_CONVERTIDA_FP (VENDA);
CREATE INDEX IDX_NOTASENTRADASESAIDAS_NUM ON NOTASENTRADASESAIDAS (NUMERONOTA);
CREATE INDEX IDX_NOTASENTRADASESAIDAS_CNPJ ON NOTASENTRADASESAIDAS (CPFCNPJ);
CREATE INDEX IDX_PRODUTOS_CODIGOBARRAS ON PRODUTOS (CODIGOBARRAS);
CREATE INDEX IDX_PRODUTOS_DESCRICAO ON PRODUTOS (DESCRICAO);
CREATE INDEX IDX_SAIDACONTROLADOS_VENDA ON SAIDACONTROLADOS (VENDA);
COMMIT;
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE nome VARCHAR(63);
BEGIN
  FOR SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES
      WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 INTO :nome DO
    EXECUTE STATEMENT 'SET STATISTICS INDEX ' || nome;
END^
SET TERM ; ^
COMMIT;
EOF
}

script | isql-fb -q -b -ch ISO8859_1 -user SYSDBA -password "$password"
