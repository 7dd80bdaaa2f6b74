/*
 * Demonstration movement for a small pharmacy: the configuration row, ten
 * products, and every day from the first day of the previous month up to
 * yesterday: sales (a few cancelled lines), purchase notes every third day,
 * and controlled-drug dispensings every other day. The figures are
 * deterministic for a given date, so two runs on the same day give the same
 * document. Nothing was exported yet (VELTRAMONDEDATABASE is NULL), so the
 * first cycle exports the whole range.
 *
 * Run with isql-fb -ch UTF8 after host_schema.sql.
 */

INSERT INTO PADRAO (CODIGO, RAZAOSOCIAL, NOMEFANTASIA, CGC, CIDADE, UF,
                    VELTRAMONDEATIVAR, VELTRAMONDEDATABASE, VELTRAMONDEUSUARIOFTP,
                    VELTRAMONDESENHAFTP)
VALUES (1, 'Farmácia Boa Saúde Ltda', 'Drogaria Boa Saúde', '12.345.678/0001-95',
        'Campinas', 'SP', 'Y', NULL, 'veltramonde', 'segredo');

INSERT INTO PRODUTOS (CODIGO, DESCRICAO, UNIDADE, PRECOVENDA, ESTOQUEATUAL, CONTROLADO)
  VALUES ('7896714200012', 'DIPIRONA SÓDICA 500MG 10 COMPRIMIDOS', 'CX', 3.5000, 120, 'N');
INSERT INTO PRODUTOS (CODIGO, DESCRICAO, UNIDADE, PRECOVENDA, ESTOQUEATUAL, CONTROLADO)
  VALUES ('7891058017392', 'AMOXICILINA 500MG 21 CÁPSULAS', 'CX', 25.9000, 35.5, 'N');
INSERT INTO PRODUTOS (CODIGO, DESCRICAO, UNIDADE, PRECOVENDA, ESTOQUEATUAL, CONTROLADO)
  VALUES ('7896181911431', 'CLONAZEPAM 2MG 30 COMPRIMIDOS', 'CX', 18.4000, 18, 'S');
INSERT INTO PRODUTOS (CODIGO, DESCRICAO, UNIDADE, PRECOVENDA, ESTOQUEATUAL, CONTROLADO)
  VALUES ('7891010974602', 'PROTETOR SOLAR FPS 50 120ML', 'UN', 59.9000, 7, 'N');
INSERT INTO PRODUTOS (CODIGO, DESCRICAO, UNIDADE, PRECOVENDA, ESTOQUEATUAL, CONTROLADO)
  VALUES ('7896004703397', 'PARACETAMOL 750MG 20 COMPRIMIDOS', 'CX', 8.9000, 64, 'N');
INSERT INTO PRODUTOS (CODIGO, DESCRICAO, UNIDADE, PRECOVENDA, ESTOQUEATUAL, CONTROLADO)
  VALUES ('7896658003089', 'LOSARTANA POTÁSSICA 50MG 30 COMPRIMIDOS', 'CX', 12.4900, 48, 'N');
INSERT INTO PRODUTOS (CODIGO, DESCRICAO, UNIDADE, PRECOVENDA, ESTOQUEATUAL, CONTROLADO)
  VALUES ('7891106006644', 'OMEPRAZOL 20MG 28 CÁPSULAS', 'CX', 16.7500, 30, 'N');
INSERT INTO PRODUTOS (CODIGO, DESCRICAO, UNIDADE, PRECOVENDA, ESTOQUEATUAL, CONTROLADO)
  VALUES ('7896261011518', 'ALPRAZOLAM 0,5MG 30 COMPRIMIDOS', 'CX', 22.3000, 12, 'S');
INSERT INTO PRODUTOS (CODIGO, DESCRICAO, UNIDADE, PRECOVENDA, ESTOQUEATUAL, CONTROLADO)
  VALUES ('7891317420970', 'SORO FISIOLÓGICO 0,9% 500ML', 'UN', 6.2000, 25, 'N');
INSERT INTO PRODUTOS (CODIGO, DESCRICAO, UNIDADE, PRECOVENDA, ESTOQUEATUAL, CONTROLADO)
  VALUES ('7898040320017', 'ESCOVA DENTAL MACIA', 'UN', 7.9900, 40, 'N');

SET TERM ^ ;

EXECUTE BLOCK
AS
  DECLARE dia DATE;
  DECLARE ultimo DATE;
  DECLARE n INTEGER;
  DECLARE vendas_dia INTEGER;
  DECLARE v INTEGER;
  DECLARE venda INTEGER = 100000;
  DECLARE linhas INTEGER;
  DECLARE l INTEGER;
  DECLARE produto VARCHAR(20);
  DECLARE preco NUMERIC(15,4);
  DECLARE qtd NUMERIC(15,4);
  DECLARE desconto NUMERIC(15,4);
  DECLARE cancelado TIMESTAMP;
  DECLARE nota INTEGER;
BEGIN
  dia = DATEADD(-EXTRACT(DAY FROM CURRENT_DATE) + 1 DAY TO CURRENT_DATE);
  dia = DATEADD(-1 MONTH TO dia);
  ultimo = DATEADD(-1 DAY TO CURRENT_DATE);
  n = 0;
  WHILE (dia <= ultimo) DO
  BEGIN
    n = n + 1;
    /* Sales: 6 to 18 a day, fewer on Sundays. */
    vendas_dia = 6 + MOD(n * 7, 13);
    IF (EXTRACT(WEEKDAY FROM dia) = 0) THEN vendas_dia = vendas_dia / 3;
    v = 0;
    WHILE (v < vendas_dia) DO
    BEGIN
      v = v + 1;
      venda = venda + 1;
      linhas = 1 + MOD(venda, 2);
      l = 0;
      WHILE (l < linhas) DO
      BEGIN
        l = l + 1;
        SELECT FIRST 1 SKIP (MOD(:venda * 3 + :l * 5, 10)) CODIGO, PRECOVENDA
          FROM PRODUTOS ORDER BY CODIGO INTO :produto, :preco;
        qtd = 1 + MOD(venda + l, 3);
        desconto = IIF(MOD(venda, 4) = 0, CAST(preco * qtd * 0.05 AS NUMERIC(15,4)), 0);
        cancelado = IIF(MOD(venda, 37) = 0, CAST(dia || ' 18:00:00' AS TIMESTAMP), NULL);
        INSERT INTO VENDAS (VENDA, ITEM, DATA, CODIGOPRODUTO, QUANTIDADE, PRECOUNITARIO,
                            PRECOTOTAL, DESCONTO, CANCELAMENTO)
          VALUES (:venda, :l, :dia, :produto, :qtd, :preco, :preco * :qtd, :desconto,
                  :cancelado);
        IF (cancelado IS NULL) THEN
          INSERT INTO VENDAS_CONVERTIDA_FP (VENDA, DATA, CODIGOPRODUTO, FORMAPAGAMENTO,
                                            QUANTIDADE, PRECOTOTAL, DESCONTO)
            VALUES (:venda, :dia, :produto, IIF(MOD(:venda, 3) = 0, 'CARTAO', 'DINHEIRO'),
                    :qtd, :preco * :qtd, :desconto);
      END
    END

    /* A purchase note every third day, from one of two distributors. */
    IF (MOD(n, 3) = 1) THEN
    BEGIN
      INSERT INTO NOTASENTRADASESAIDAS (TIPO, NUMERONOTA, SERIE, DATA, CPFCNPJ,
                                        NOMEPARTICIPANTE)
        VALUES ('E', 20000 + :n, '1', :dia,
                IIF(MOD(:n, 2) = 0, '11.222.333/0001-44', '55.666.777/0001-88'),
                IIF(MOD(:n, 2) = 0, 'Distribuidora Paulista de Medicamentos',
                    'Atacadista Mineira de Produtos Farmacêuticos'))
        RETURNING SEQUENCIAL INTO :nota;
      l = 0;
      WHILE (l < 3) DO
      BEGIN
        l = l + 1;
        SELECT FIRST 1 SKIP (MOD(:n + :l * 3, 10)) CODIGO, PRECOVENDA
          FROM PRODUTOS ORDER BY CODIGO INTO :produto, :preco;
        qtd = 6 * l + MOD(n, 5);
        INSERT INTO ITENSENTRADASESAIDAS (SEQNOTAFISCAL, ITEM, CODIGOPRODUTO, CFOP, QUANTIDADE,
                                          VALORUNITARIO, VALORITEMAPOSRATEIO)
          VALUES (:nota, :l, :produto, IIF(MOD(:n, 2) = 0, 1102, 2102), :qtd,
                  CAST(:preco * 0.6 AS NUMERIC(15,4)),
                  CAST(:preco * 0.6 * :qtd AS NUMERIC(15,4)));
      END
    END

    /* A controlled-drug dispensing every other day. */
    IF (MOD(n, 2) = 0) THEN
    BEGIN
      INSERT INTO SAIDACONTROLADOS (DATAVENDA, NUMERORECEITA, NOMEPROFISSIONAL, CONSELHO,
                                    REGPROFISSIONAL, UFCONSELHO)
        VALUES (:dia, 'B1-' || (7000 + :n), IIF(MOD(:n, 4) = 0, 'Dra. Márcia Toledo',
                'Dr. João Batista'), 'CRM', IIF(MOD(:n, 4) = 0, '123456', '98765'), 'SP')
        RETURNING SEQUENCIAL INTO :nota;
      produto = IIF(MOD(n, 4) = 0, '7896181911431', '7896261011518');
      INSERT INTO ITENSSAIDACONTROLADOS (SEQUENCIALSAIDA, CODIGOPRODUTO, LOTE, QUANTIDADE)
        VALUES (:nota, :produto, 'L' || :n, 1);
      /* The sale that goes with the dispensing. */
      venda = venda + 1;
      SELECT PRECOVENDA FROM PRODUTOS WHERE CODIGO = :produto INTO :preco;
      INSERT INTO VENDAS (VENDA, ITEM, DATA, CODIGOPRODUTO, QUANTIDADE, PRECOUNITARIO,
                          PRECOTOTAL, DESCONTO)
        VALUES (:venda, 1, :dia, :produto, 1, :preco, :preco, 0);
      INSERT INTO VENDAS_CONVERTIDA_FP (VENDA, DATA, CODIGOPRODUTO, FORMAPAGAMENTO, QUANTIDADE,
                                        PRECOTOTAL, DESCONTO)
        VALUES (:venda, :dia, :produto, 'DINHEIRO', 1, :preco, 0);
    END

    dia = DATEADD(1 DAY TO dia);
  END
END^

SET TERM ; ^

COMMIT;
